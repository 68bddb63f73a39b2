// Fault rules: the N-th call or every call of a name answers with the rule's
// result and does none of its work.
#include "layer_fixture.h"

namespace {

using FaultTest = LayerTest;

TEST_F(FaultTest, RuleWithACountMatchesThatCallOnly) {
  HWND hwnd = CreateTestWindow();
  // The number after # counts calls of that name from one, so only the second IsWindow answers 5.
  // 5 is a value the real call does not give, which tells the rule's answer from a plain TRUE.
  ASSERT_TRUE(winlayer::SetFaults("IsWindow#2=0x5"));
  EXPECT_EQ(IsWindow(hwnd), TRUE);
  EXPECT_EQ(IsWindow(hwnd), 5);
  EXPECT_EQ(IsWindow(hwnd), TRUE);
}

TEST_F(FaultTest, RuleWithoutACountMatchesEveryCall) {
  ASSERT_TRUE(winlayer::SetFaults("GetDesktopWindow=NULL"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetDesktopWindow(), nullptr);
  }
  winlayer::ClearFaults();
  EXPECT_NE(GetDesktopWindow(), nullptr);
}

TEST_F(FaultTest, FaultedCallDoesNoneOfItsWork) {
  // One string holds three rules, separated by commas, each for its own function.
  ASSERT_TRUE(winlayer::SetFaults("CreateWindowExA=0,PostMessageA=FALSE,PostQuitMessage=0"));
  EXPECT_EQ(CreateTestWindow(), nullptr);
  EXPECT_TRUE(received.empty()) << "no window, no messages";
  EXPECT_FALSE(PostMessageA(nullptr, WM_USER, 0, 0));
  PostQuitMessage(0);
  MSG message;
  // An empty queue proves two things at once: the refused post left no message, and the faulted
  // PostQuitMessage left no quit pending, which this unfiltered peek would have returned.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(FaultTest, FaultedMessageBoxShowsNothing) {
  ASSERT_TRUE(winlayer::SetFaults("MessageBoxA=IDCANCEL"));
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OKCANCEL), IDCANCEL);
  EXPECT_TRUE(winlayer::ShownMessageBoxes().empty());
}

TEST_F(FaultTest, MalformedRulesAreRefusedAndNoneIsKept) {
  for (const char* rules : {"IsWindow", "IsWindow#0=1", "IsWindow#x=1", "=1", "IsWindow=what"}) {
    // The good rule stands first on purpose. If rules took effect as they were read,
    // GetDesktopWindow would already answer 0 when the bad one is met; the next check shows that
    // one bad rule drops the whole string.
    EXPECT_FALSE(winlayer::SetFaults("GetDesktopWindow=0," + std::string(rules))) << rules;
    EXPECT_NE(GetDesktopWindow(), nullptr) << rules;
  }
}

}  // namespace
