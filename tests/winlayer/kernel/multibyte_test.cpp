// MultiByteToWideChar over UTF-8 (the ANSI code page of this layer), and the
// thread's last-error value.
#include <thread>

#include "layer_fixture.h"

namespace {

// One call of MultiByteToWideChar and what must come of it. source and converted may hold NULs, so
// rows that need one build the string from a literal and an explicit length; the literal alone
// would stop at the first NUL.
struct Conversion {
  const char* name;
  UINT codePage;
  DWORD flags;
  std::string source;
  int sourceLength;  // -1: up to and with the terminator
  int targetSize;
  int result;
  std::u16string converted;  // what the target holds when result > 0
  DWORD error;               // when result is 0
};
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

class MultiByteTest : public LayerTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(MultiByteTest, Converts) {
  const Conversion& c = GetParam();
  // The '#' fill makes a write past the result visible. A row's targetSize may not exceed 16, and
  // its result must stay below 16, since target[result] is read afterwards; the longest result so
  // far is 13.
  std::vector<WCHAR> target(16, u'#');
  // Clears what an earlier call left, so that the error checked below comes from this conversion.
  SetLastError(0);
  int result = MultiByteToWideChar(c.codePage, c.flags, c.source.data(), c.sourceLength,
                                   c.targetSize == 0 ? nullptr : target.data(), c.targetSize);
  EXPECT_EQ(result, c.result);
  // With targetSize 0 a positive result is only the size needed: "abc" with -1 gives 4, three
  // letters and the terminator. Nothing was written, so there is no text to compare.
  if (result > 0 && c.targetSize > 0) {
    EXPECT_EQ(std::u16string(target.data(), result), c.converted);
    EXPECT_EQ(target[result], u'#') << "nothing written past the result";
  }
  if (result == 0) {
    EXPECT_EQ(GetLastError(), c.error);
  }
}

constexpr DWORD kStrict = MB_ERR_INVALID_CHARS;

// Without kStrict, a sequence that breaks off after a valid start becomes one U+FFFD: E2 82 before
// z gives one. Bytes that cannot form such a start give one each, so C0 AF gives two and ED A0 80
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteTest,
    ::testing::Values(
        Conversion{"WithTerminator", CP_ACP, 0, "orvanefi.dat", -1, 16, 13,
                   std::u16string(u"orvanefi.dat\0", 13), 0},
        Conversion{"Counted", CP_ACP, 0, "abcdef", 3, 16, 3, u"abc", 0},
        Conversion{"EmbeddedNul", CP_UTF8, 0, std::string("a\0b", 3), 3, 16, 3,
                   std::u16string(u"a\0b", 3), 0},
        Conversion{"SizeNeeded", CP_ACP, 0, "abc", -1, 0, 4, u"", 0},
        Conversion{"TooSmall", CP_ACP, 0, "abc", -1, 3, 0, u"", ERROR_INSUFFICIENT_BUFFER},
        Conversion{"TwoBytes", CP_UTF8, 0, "Men\xC3\xBC", -1, 16, 5,
                   std::u16string(u"Men\u00FC\0", 5), 0},
        Conversion{"ThreeBytes", CP_ACP, 0, "\xE2\x82\xAC", 3, 16, 1, u"\u20AC", 0},
        Conversion{"SurrogatePair", CP_ACP, 0, "\xF0\x9F\x98\x80", 4, 16, 2, u"\xD83D\xDE00", 0},
        Conversion{"PairNeedsTwo", CP_ACP, 0, "\xF0\x9F\x98\x80", 4, 1, 0, u"",
                   ERROR_INSUFFICIENT_BUFFER},
        Conversion{"LoneContinuation", CP_ACP, 0, "a\x80z", 3, 16, 3, u"a\uFFFDz", 0},
        Conversion{"Truncated", CP_ACP, 0, "\xE2\x82z", 3, 16, 2, u"\uFFFDz", 0},
        Conversion{"TruncatedAtEnd", CP_ACP, 0, "z\xF0\x9F\x98", 4, 16, 2, u"z\uFFFD", 0},
        Conversion{"Overlong", CP_ACP, 0, "\xC0\xAF", 2, 16, 2, u"\uFFFD\uFFFD", 0},
        Conversion{"Surrogate", CP_ACP, 0, "\xED\xA0\x80", 3, 16, 3, u"\uFFFD\uFFFD\uFFFD", 0},
        Conversion{"BeyondUnicode", CP_ACP, 0, "\xF4\x90\x80\x80", 4, 16, 4,
                   u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
        Conversion{"StrictRefusesInvalid", CP_ACP, kStrict, "a\x80", 2, 16, 0, u"",
                   ERROR_NO_UNICODE_TRANSLATION},
        Conversion{"StrictAcceptsValid", CP_UTF8, kStrict, "\xC3\xBC", 2, 16, 1, u"\u00FC", 0},
        Conversion{"OtherCodePage", 1252, 0, "abc", 3, 16, 0, u"", ERROR_INVALID_PARAMETER},
        Conversion{"FlagsUtf8DoesNotTake", CP_UTF8, 0x1, "abc", 3, 16, 0, u"", ERROR_INVALID_FLAGS},
        Conversion{"EmptySource", CP_ACP, 0, "abc", 0, 16, 0, u"", ERROR_INVALID_PARAMETER},
        Conversion{"BadSourceLength", CP_ACP, 0, "abc", -2, 16, 0, u"", ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a size of zero asks for the length needed; a null target with a size of 4 must fail and not
// be taken for that question.
TEST_F(LayerTest, NullTargetWithASizeIsAnError) {
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LayerTest, LastErrorBelongsToEachThread) {
  SetLastError(5);
  // Starts at 1 so that the 0 expected below can only have been stored by the other thread.
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(7);
  });
  // The join comes before both checks: it makes seenByOther ready to read, and ensures the other
  // thread's 7 was set before this thread looks for its own 5.
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
