// What DefWindowProcA does with the messages a procedure leaves to it.
#include "layer_fixture.h"

namespace {

using DefWindowProcTest = LayerTest;

struct CloseRequest {
  const char* name;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // What the window's procedure receives, in order, beginning with the posted message itself.
  std::vector<UINT> expected;
};
void PrintTo(const CloseRequest& c, std::ostream* out) { *out << c.name; }

class CloseRequestTest : public LayerTest, public ::testing::WithParamInterface<CloseRequest> {};

TEST_P(CloseRequestTest, DestroysTheWindowWithWmDestroy) {
  const CloseRequest& request = GetParam();
  HWND hwnd = CreateTestWindow();
  // Drops the messages of the window's creation, so that the list compared below starts with the
  // request.
  received.clear();
  PostMessageA(hwnd, request.message, request.wParam, request.lParam);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&message);
  EXPECT_EQ(MessageKinds(hwnd), request.expected);
  EXPECT_FALSE(IsWindow(hwnd));
}

// Bit 29 of a key message's lParam says that Alt is held. The low bits are the repeat count, hence
// the | 1 in the Alt+F4 case.
constexpr LPARAM kAltDown = LPARAM{1} << 29;

// Each case enters the same chain one step earlier than the one before. Alt+F4 becomes
// WM_SYSCOMMAND with SC_CLOSE, that becomes WM_CLOSE, and WM_CLOSE destroys the window. Each step
// goes through the window's procedure again, which is why a program can stop the chain at any of
// them.
INSTANTIATE_TEST_SUITE_P(
    Requests, CloseRequestTest,
    ::testing::Values(CloseRequest{"Close", WM_CLOSE, 0, 0, {WM_CLOSE, WM_DESTROY, WM_NCDESTROY}},
                      CloseRequest{"SysCommand",
                                   WM_SYSCOMMAND,
                                   SC_CLOSE,
                                   0,
                                   {WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}},
                      CloseRequest{
                          "AltF4",
                          WM_SYSKEYDOWN,
                          VK_F4,
                          kAltDown | 1,
                          {WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefWindowProcTest, ProcedureThatKeepsWmCloseKeepsTheWindow) {
  // A value returned here is the procedure's answer and keeps the message from DefWindowProcA;
  // nullopt passes it on. WM_SYSCOMMAND is therefore still turned into WM_CLOSE, and the chain
  // stops only there.
  handler = [](const Received& message) -> std::optional<LRESULT> {
    return message.message == WM_CLOSE ? std::optional<LRESULT>(0) : std::nullopt;
  };
  HWND hwnd = CreateTestWindow();
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(DefWindowProcTest, DefaultResults) {
  // The calls below go straight to DefWindowProcA, past the window's procedure, so each result is
  // the default's own.
  HWND hwnd = CreateTestWindow();
  EXPECT_EQ(DefWindowProcA(hwnd, WM_NCCREATE, 0, 0), TRUE);
  EXPECT_EQ(DefWindowProcA(hwnd, WM_USER, 1, 2), 0);
  // Two near misses of Alt+F4: the system key message without the Alt bit, then the Alt bit on an
  // ordinary key message. Both conditions must hold before the window is closed.
  EXPECT_EQ(DefWindowProcA(hwnd, WM_SYSKEYDOWN, VK_F4, 0), 0);
  EXPECT_EQ(DefWindowProcA(hwnd, WM_KEYDOWN, VK_F4, kAltDown), 0);
  EXPECT_TRUE(IsWindow(hwnd)) << "F4 without Alt, or not as a system key, closes nothing";
  EXPECT_EQ(DefWindowProcA(hwnd, WM_ERASEBKGND, 0, 0), 1) << "erased with the black brush";
  // A handle that names no window is answered with 0, even for WM_CLOSE.
  EXPECT_EQ(DefWindowProcA(reinterpret_cast<HWND>(0x99), WM_CLOSE, 0, 0), 0);
}

}  // namespace
