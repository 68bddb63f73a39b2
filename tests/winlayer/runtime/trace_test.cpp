// The trace's lines: arguments, results in hex, calls in the order they
// began, identical runs folded, faults marked.
#include <sstream>

#include "layer_fixture.h"

namespace {

using TraceTest = LayerTest;

TEST_F(TraceTest, StringsAreQuotedWithEscapesAndResultsAreHex) {
  winlayer::ClearCapturedTrace();
  MessageBoxA(nullptr, "two\nlines \"quoted\" \\", nullptr, MB_OKCANCEL);
  GetStockObject(BLACK_BRUSH);
  LoadCursorA(nullptr, IDC_ARROW);
  PostQuitMessage(0);
  // The stock object's number is printed in decimal, the box's flags and the results in hex.
  // IDC_ARROW is a resource number in a pointer's place, so it is shown as #32512 and not as a
  // quoted string. PostQuitMessage returns nothing, so its line ends without a result.
  EXPECT_EQ(
      winlayer::CapturedTrace(),
      (std::vector<std::string>{R"(MessageBoxA(NULL, "two\nlines \"quoted\" \\", NULL, 0x1) = 0x1)",
                                "GetStockObject(4) = 0x1900014",
                                "LoadCursorA(NULL, #32512) = 0x10003", "PostQuitMessage(0)"}));
}

TEST_F(TraceTest, OutputBuffersAreShownAsPointers) {
  WCHAR name[16];
  winlayer::ClearCapturedTrace();
  MultiByteToWideChar(CP_ACP, 0, "orvanefi.dat", -1, name, 16);
  std::vector<std::string> trace = winlayer::CapturedTrace();
  ASSERT_EQ(trace.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It stops after 0x because the buffer's address is not known beforehand.
  EXPECT_EQ(trace[0].rfind(R"(MultiByteToWideChar(0, 0x0, "orvanefi.dat", -1, 0x)", 0), 0u)
      << trace[0];
  // The result counts the terminator too: 12 characters of orvanefi.dat and one more make 13,
  // which is 0xd.
  EXPECT_EQ(trace[0].substr(trace[0].find(", 16)")), ", 16) = 0xd") << trace[0];
}

TEST_F(TraceTest, IdenticalRunsAreFoldedWithTheirCount) {
  CreatePaintedWindow();
  MSG message;
  winlayer::ClearCapturedTrace();
  for (int i = 0; i < 3; ++i) {
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
  GetDesktopWindow();
  GetDesktopWindow();
  std::vector<std::string> trace = winlayer::CapturedTrace();
  ASSERT_EQ(trace.size(), 2u);
  // The text is compared from the first comma on, which skips the address of the local message.
  // Three equal peeks give one line with [x3], and the different call after them starts a line of
  // its own.
  EXPECT_EQ(trace[0].substr(trace[0].find(", ")), ", NULL, 0, 0, 0) = 0x0 [x3]") << trace[0];
  EXPECT_EQ(trace[1], "GetDesktopWindow() = 0x10010 [x2]");
}

// A trace file that cannot be written (a full disk) is said so once on
// standard error, and the calls go on.
TEST_F(TraceTest, AFileThatCannotBeWrittenIsSaidSoOnce) {
  ::testing::internal::CaptureStderr();
  winlayer::SetTraceFile("/dev/full");
  // The two calls alternate, so no neighbours are identical and folding cannot shrink them to a
  // single line. That leaves several writes to fail, without which one report would prove little.
  for (int i = 0; i < 3; ++i) {
    GetStockObject(BLACK_BRUSH);
    GetDesktopWindow();
  }
  winlayer::SetTraceFile("");
  std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line = "winlayer: cannot write the trace to /dev/full: ";
  std::size_t first = said.find(line);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
  EXPECT_EQ(GetDesktopWindow(), reinterpret_cast<HWND>(0x10010));
}

TEST_F(TraceTest, NestedCallsFollowTheCallThatMadeThem) {
  HWND hwnd = CreateTestWindow();
  winlayer::ClearCapturedTrace();
  // WM_CLOSE (16) makes DefWindowProcA destroy the window, which sends WM_DESTROY (2) before the
  // first call has returned. The outer calls return last yet stand first, since a line's place is
  // set when its call begins.
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  std::vector<std::string> trace = winlayer::CapturedTrace();
  std::vector<std::string> names;
  for (const std::string& line : trace) {
    names.push_back(line.substr(0, line.find('(')));
  }
  // The procedure hands each message on to DefWindowProcA; DestroyWindow is
  // the layer's own doing and not traced.
  EXPECT_EQ(names, (std::vector<std::string>{"SendMessageA", "DefWindowProcA", "DefWindowProcA",
                                             "DefWindowProcA"}));
  EXPECT_NE(trace[1].find(", 16, 0, 0) = 0x0"), std::string::npos) << trace[1];
  EXPECT_NE(trace[2].find(", 2, 0, 0) = 0x0"), std::string::npos) << trace[2];
}

TEST_F(TraceTest, FaultedCallsAreMarked) {
  ASSERT_TRUE(winlayer::SetFaults("GetActiveWindow=0x20"));
  winlayer::ClearCapturedTrace();
  GetActiveWindow();
  EXPECT_EQ(winlayer::CapturedTrace(),
            (std::vector<std::string>{"GetActiveWindow() = 0x20 [fault]"}));
}

TEST_F(TraceTest, DispatchedMessageIsShownByItsFields) {
  HWND hwnd = CreateTestWindow();
  PostMessageA(hwnd, WM_COMMAND, 1001, 0);
  MSG message;
  GetMessageA(&message, nullptr, 0, 0);
  winlayer::ClearCapturedTrace();
  DispatchMessageA(&message);
  std::vector<std::string> trace = winlayer::CapturedTrace();
  ASSERT_FALSE(trace.empty());
  std::ostringstream handle;
  handle << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(hwnd);
  // The message is shown as window, message, wParam and lParam, the numbers in decimal: WM_COMMAND
  // is 273. Just the first line is compared, because calls made by the window's procedure may
  // follow it.
  EXPECT_EQ(trace[0], "DispatchMessageA({" + handle.str() + ", 273, 1001, 0}) = 0x0");
}

}  // namespace
