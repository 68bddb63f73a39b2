// MultiByteToWideChar for the code pages of this layer: the ANSI code page
// is UTF-8, so CP_ACP and CP_UTF8 convert alike.
#include <string>

#include "last_error.h"
#include "runtime/trace.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Accepted with CP_ACP: precomposed characters are what UTF-8 gives anyway.
constexpr DWORD kPrecomposed = 0x00000001;

struct Decoded {
  char32_t codePoint;
  int length;
  bool valid;
};

// Decodes one code point. An ill-formed sequence is consumed up to its
// first unexpected byte and stands for one U+FFFD (Unicode's "maximal
// subpart"), so overlong forms, surrogates and values past U+10FFFF never
// come out.
Decoded DecodeOne(const unsigned char* bytes, int available) {
  unsigned char lead = bytes[0];
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  int trailing = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {kReplacement, 1, false};
  }
  int length = 1;
  for (int i = 0; i < trailing; ++i, ++length) {
    if (length >= available || bytes[length] < low || bytes[length] > high) {
      return {kReplacement, length, false};
    }
    value = (value << 6) | (bytes[length] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

DWORD CheckArguments(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                     int targetSize) {
  if (codePage != CP_ACP && codePage != CP_UTF8) {
    return ERROR_INVALID_PARAMETER;
  }
  DWORD allowed = codePage == CP_ACP ? (MB_ERR_INVALID_CHARS | kPrecomposed) : MB_ERR_INVALID_CHARS;
  if ((flags & ~allowed) != 0) {
    return ERROR_INVALID_FLAGS;
  }
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || targetSize < 0 ||
      (target == nullptr && targetSize != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// The source as the trace shows it; a counted source need not end in NUL.
// (The target is shown as a pointer: it holds nothing yet.)
std::string SourceArgument(LPCSTR source, int sourceLength) {
  if (source == nullptr || sourceLength < 0) {
    return winlayer::trace::FormatArg(source);
  }
  return winlayer::trace::FormatArg(std::string(source, sourceLength).c_str());
}

int Convert(bool strict, const unsigned char* source, int sourceLength, LPWSTR target,
            int targetSize) {
  int needed = 0;
  for (int at = 0; at < sourceLength;) {
    Decoded decoded = DecodeOne(source + at, sourceLength - at);
    at += decoded.length;
    if (!decoded.valid && strict) {
      winlayer::kernel::SetLastErrorValue(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    int units = decoded.codePoint > 0xFFFF ? 2 : 1;
    if (targetSize != 0) {
      if (needed + units > targetSize) {
        winlayer::kernel::SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      if (units == 2) {
        char32_t offset = decoded.codePoint - 0x10000;
        target[needed] = static_cast<WCHAR>(0xD800 + (offset >> 10));
        target[needed + 1] = static_cast<WCHAR>(0xDC00 + (offset & 0x3FF));
      } else {
        target[needed] = static_cast<WCHAR>(decoded.codePoint);
      }
    }
    needed += units;
  }
  return needed;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  return winlayer::trace::Traced(
      "MultiByteToWideChar",
      winlayer::trace::Args(CodePage, winlayer::trace::Hex{dwFlags}) + ", " +
          SourceArgument(lpMultiByteStr, cbMultiByte) + ", " +
          winlayer::trace::Args(cbMultiByte, static_cast<const void*>(lpWideCharStr), cchWideChar),
      [&]() -> int {
        DWORD error = CheckArguments(CodePage, dwFlags, lpMultiByteStr, cbMultiByte, lpWideCharStr,
                                     cchWideChar);
        if (error != ERROR_SUCCESS) {
          winlayer::kernel::SetLastErrorValue(error);
          return 0;
        }
        // Length -1: the string with its terminator, which is converted too.
        int sourceLength =
            cbMultiByte == -1 ? static_cast<int>(std::char_traits<char>::length(lpMultiByteStr)) + 1
                              : cbMultiByte;
        bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
        return Convert(strict, reinterpret_cast<const unsigned char*>(lpMultiByteStr), sourceLength,
                       lpWideCharStr, cchWideChar);
      });
}
