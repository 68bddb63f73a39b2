// Window classes, creation and destruction, visibility, geometry, painting.
#include "layer_fixture.h"
#include "user/window_geometry.h"
#include "video/device.h"

namespace {

using WindowTest = LayerTest;

TEST_F(WindowTest, ClassNameRegisteredTwiceFailsWhateverItsCase) {
  WNDCLASSA again{};
  again.lpfnWndProc = RecordingProc;
  // The name is all lower case, so the refusal below rests on an equal name, ignoring case, being
  // registered before the test body runs.
  again.lpszClassName = "layertestwindow";
  // Clears the thread's last error, so that a code left by an earlier call cannot satisfy the
  // check below.
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST_F(WindowTest, ClassWithoutProcedureOrNameIsRefused) {
  WNDCLASSA noName{};
  noName.lpfnWndProc = RecordingProc;
  WNDCLASSA noProcedure{};
  noProcedure.lpszClassName = "NoProcedure";
  // The cast gives the null entry the same type as the two addresses; a bare nullptr would leave
  // the braced list without a single element type.
  for (const WNDCLASSA* windowClass : {&noName, &noProcedure, static_cast<WNDCLASSA*>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(windowClass), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(WindowTest, UnknownClassCreatesNoWindow) {
  SetLastError(0);
  EXPECT_EQ(CreateTestWindow({0, 0, 10, 10}, WS_POPUP, nullptr, "NoSuchClass"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // The class is looked up before anything is sent, so no window procedure hears of the failed
  // creation.
  EXPECT_TRUE(received.empty());
}

TEST_F(WindowTest, ClassAtomNamesTheClassToo) {
  ATOM atom = RegisterTestClass("ByAtom", WHITE_BRUSH);
  ASSERT_NE(atom, 0);
  // An atom travels in the class name pointer itself, as a small integer and not as the address of
  // a string, hence the widening to pointer size first.
  HWND hwnd = CreateTestWindow({0, 0, 10, 10}, WS_POPUP, nullptr,
                               reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(atom)));
  EXPECT_EQ(FindWindowA("ByAtom", nullptr), hwnd);
}

TEST_F(WindowTest, VisibleWindowIsActivatedDuringCreation) {
  HWND first = CreateTestWindow();
  ASSERT_NE(first, nullptr);
  // No message loop runs here: all four arrive inside the creating call, with activation last,
  // once the window has been shown.
  EXPECT_EQ(MessageKinds(first),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE}));
  EXPECT_EQ(received.back().wParam, static_cast<WPARAM>(WA_ACTIVE));
  EXPECT_EQ(GetActiveWindow(), first);

  received.clear();
  HWND second = CreateTestWindow();
  std::vector<Received> activations = Messages({WM_ACTIVATE});
  // The window losing activation hears of it before the one gaining it, and each lParam names the
  // other window of the pair.
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].hwnd, first);
  EXPECT_EQ(activations[0].wParam, static_cast<WPARAM>(WA_INACTIVE));
  EXPECT_EQ(activations[0].lParam, reinterpret_cast<LPARAM>(second));
  EXPECT_EQ(activations[1].hwnd, second);
  EXPECT_EQ(activations[1].wParam, static_cast<WPARAM>(WA_ACTIVE));
  EXPECT_EQ(activations[1].lParam, reinterpret_cast<LPARAM>(first));
  EXPECT_EQ(GetActiveWindow(), second);
}

TEST_F(WindowTest, CreationMessagesCarryTheCreationArguments) {
  int creationData = 0;
  CREATESTRUCTA seen{};
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_CREATE) {
      // The structure is copied because lParam is only good while the message is handled. Title
      // and class are copied as pointers, so the text they point to has to outlive the creating
      // call.
      seen = *reinterpret_cast<const CREATESTRUCTA*>(message.lParam);
    }
    return std::nullopt;
  };
  CreateWindowExA(WS_EX_TOPMOST, kTestClass, "title", WS_POPUP, 5, 6, 70, 80, nullptr, nullptr,
                  nullptr, &creationData);
  EXPECT_EQ(seen.lpCreateParams, &creationData);
  EXPECT_EQ(std::string(seen.lpszName), "title");
  EXPECT_EQ(std::string(seen.lpszClass), kTestClass);
  // RECT serves only as a holder of four comparable numbers here: its last two are the size 70 x
  // 80, not a right and a bottom edge.
  EXPECT_EQ((RECT{seen.x, seen.y, seen.cx, seen.cy}), (RECT{5, 6, 70, 80}));
  EXPECT_EQ(seen.dwExStyle, static_cast<DWORD>(WS_EX_TOPMOST));
}

TEST_F(WindowTest, HiddenWindowIsNeitherShownNorActivated) {
  HWND hwnd = CreateTestWindow({0, 0, 10, 10}, WS_POPUP);
  EXPECT_EQ(MessageKinds(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
  // for the first showing, TRUE for the repeated one and TRUE again for hiding.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWNORMAL));
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWNORMAL));
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  // Hiding the active window gives up activation, and no other window exists to take it over.
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

// One way for a window procedure to refuse its creation: the handler answers refusedMessage with
// refusal, and expected is the complete sequence the window then receives, teardown included.
struct RefusedCreation {
  const char* name;
  UINT refusedMessage;
  LRESULT refusal;
  std::vector<UINT> expected;
};
// Found by GoogleTest through the argument's namespace, so a failure prints the case's name
// instead of the raw bytes of the structure.
void PrintTo(const RefusedCreation& c, std::ostream* out) { *out << c.name; }

class RefusedCreationTest : public LayerTest,
                            public ::testing::WithParamInterface<RefusedCreation> {};

TEST_P(RefusedCreationTest, WindowIsDestroyedAgain) {
  const RefusedCreation& refused = GetParam();
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == refused.refusedMessage) {
      return refused.refusal;
    }
    return std::nullopt;
  };
  EXPECT_EQ(CreateTestWindow(), nullptr);
  ASSERT_FALSE(received.empty());
  // The creating call returned null, so the handle can only be had from the first recorded
  // message; the assertion above keeps front() off an empty list.
  HWND hwnd = received.front().hwnd;
  EXPECT_EQ(MessageKinds(hwnd), refused.expected);
  EXPECT_FALSE(IsWindow(hwnd));
}

// A window refused at WM_NCCREATE never saw WM_CREATE and so gets no WM_DESTROY, only
// WM_NCDESTROY. One refused at WM_CREATE goes through both. The refusing values differ too: FALSE
// for the first, -1 for the second.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCreationTest,
    ::testing::Values(RefusedCreation{"NcCreate", WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
                      RefusedCreation{"Create",
                                      WM_CREATE,
                                      -1,
                                      {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, DestroyedHandleIsNoLongerValid) {
  HWND hwnd = CreateTestWindow();
  // Left in the queue on purpose and never dispatched, so that the peek below can show that
  // destruction discards it.
  PostMessageA(hwnd, WM_USER, 0, 0);
  received.clear();
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(MessageKinds(hwnd), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "its posted message is gone";

  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
  RECT rect;
  EXPECT_FALSE(GetClientRect(hwnd, &rect));
}

TEST_F(WindowTest, DestroyingAWindowDestroysItsChildrenInside) {
  HWND parent = CreateTestWindow();
  HWND child = CreateTestWindow({1, 2, 3, 4}, WS_CHILD | WS_VISIBLE, parent);
  ASSERT_NE(child, nullptr);
  received.clear();
  // The parent's WM_DESTROY comes while its child still exists, and its WM_NCDESTROY only after
  // the child is gone. Cleanup that needs the children belongs in the former.
  DestroyWindow(parent);
  std::vector<std::pair<HWND, UINT>> order;
  for (const Received& message : received) {
    order.emplace_back(message.hwnd, message.message);
  }
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {parent, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, ChildNeedsAParentAndIsNeverActive) {
  SetLastError(0);
  EXPECT_EQ(CreateTestWindow({0, 0, 1, 1}, WS_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
  HWND parent = CreateTestWindow();
  CreateTestWindow({0, 0, 1, 1}, WS_CHILD | WS_VISIBLE, parent);
  // The child was created visible and last, yet activation stays with its parent.
  EXPECT_EQ(GetActiveWindow(), parent);
}

TEST_F(WindowTest, GeometryOfPopupsAndChildren) {
  // The rectangle gives edges, not a size: 740 - 100 = 640 wide and 530 - 50 = 480 high. The popup
  // has no frame, so its client area is just as large.
  HWND popup = CreateTestWindow({100, 50, 740, 530});
  HWND child = CreateTestWindow({10, 20, 30, 40}, WS_CHILD, popup);
  RECT client;
  ASSERT_TRUE(GetClientRect(popup, &client));
  EXPECT_EQ(client, (RECT{0, 0, 640, 480}));
  POINT corner{640, 480};
  ASSERT_TRUE(ClientToScreen(popup, &corner));
  EXPECT_EQ(corner, (POINT{740, 530}));

  RECT area;
  ASSERT_TRUE(winlayer::user::ClientAreaOnScreen(child, area));
  // The child's rectangle is relative to the popup's client area at (100, 50): left 10 + 100 =
  // 110, top 20 + 50 = 70, right 30 + 100 = 130, bottom 40 + 50 = 90.
  EXPECT_EQ(area, (RECT{110, 70, 130, 90}));

  received.clear();
  // Unlike the creation helper, this takes a position and a size. The child keeps its place
  // relative to the popup, so with the popup at (0, 0) its screen area equals its own rectangle.
  ASSERT_TRUE(MoveWindow(popup, 0, 0, 320, 200, TRUE));
  ASSERT_TRUE(winlayer::user::ClientAreaOnScreen(popup, area));
  EXPECT_EQ(area, (RECT{0, 0, 320, 200}));
  ASSERT_TRUE(winlayer::user::ClientAreaOnScreen(child, area));
  EXPECT_EQ(area, (RECT{10, 20, 30, 40}));
  std::vector<Received> moves = Messages({WM_MOVE, WM_SIZE});
  // The messages are picked by kind and not by window, so exactly two means that the child,
  // carried along, was told nothing. The second is WM_SIZE, with the client width in the low word
  // and the height in the high word.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].lParam, MAKELONG(320, 200));

  EXPECT_FALSE(winlayer::user::ClientAreaOnScreen(reinterpret_cast<HWND>(0x1234), area));
}

TEST_F(WindowTest, DesktopIsTheScreenBeforeAndAfterADisplayMode) {
  HWND desktop = GetDesktopWindow();
  EXPECT_TRUE(IsWindow(desktop));
  RECT rect;
  ASSERT_TRUE(GetClientRect(desktop, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 1024, 768}));
  // The desktop window has no size of its own to update: its client area has to follow the screen
  // as soon as that is resized.
  ASSERT_TRUE(winlayer::video::CurrentDevice().resizeScreen(640, 480));
  ASSERT_TRUE(GetClientRect(desktop, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 640, 480}));
  EXPECT_FALSE(DestroyWindow(desktop));
}

TEST_F(WindowTest, FindWindowMatchesClassAndTitleWithNullAsAny) {
  HWND hwnd = CreateTestWindow({0, 0, 1, 1}, WS_POPUP, nullptr, kTestClass, "Some Title");
  EXPECT_EQ(FindWindowA(kTestClass, "Some Title"), hwnd);
  // Titles are compared without regard to case.
  EXPECT_EQ(FindWindowA(nullptr, "some title"), hwnd);
  EXPECT_EQ(FindWindowA(kTestClass, nullptr), hwnd);
  EXPECT_EQ(FindWindowA(kTestClass, "Other"), nullptr);
  EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
}

TEST_F(WindowTest, StockObjectsAndTheArrowCursor) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  // The system cursors belong to a null instance; the same identifier asked of a module finds
  // nothing.
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(0x400000), IDC_ARROW), nullptr);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetStockObject(-1), nullptr);
}

// A class brush and the colour the window's area must have after painting. For the null brush that
// is the colour the screen was filled with, as nothing is drawn.
struct Erase {
  const char* name;
  int brush;
  std::uint32_t inside;
};
void PrintTo(const Erase& c, std::ostream* out) { *out << c.name; }

class EraseTest : public LayerTest, public ::testing::WithParamInterface<Erase> {};

// The screen starts black and a grey background stands out on it; black on
// a grey screen.
TEST_P(EraseTest, PaintingErasesTheWindowsAreaWithItsClassBrushOnce) {
  winlayer::video::Pixels screen = winlayer::video::CurrentDevice().screen();
  // The pitch is in bytes and a pixel takes four, so each row counts pitch / 4 pixels, any padding
  // included. The fill colour matches neither drawing brush, so untouched pixels can be told from
  // erased ones.
  std::fill(screen.bits, screen.bits + screen.height * screen.pitch / 4, 0x123456);
  RegisterTestClass("Painted", GetParam().brush);
  HWND hwnd = CreateTestWindow({10, 20, 110, 70}, WS_POPUP | WS_VISIBLE, nullptr, "Painted");
  // Taken after creation, so that only what UpdateWindow presents is counted.
  long presents = winlayer::PresentCount();
  received.clear();
  ASSERT_TRUE(UpdateWindow(hwnd));
  // WM_ERASEBKGND comes second because the erasing is asked for while WM_PAINT is being handled.
  EXPECT_EQ(MessageKinds(hwnd), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  EXPECT_EQ(winlayer::ScreenPixel(10, 20), GetParam().inside);
  // Right and bottom edges are exclusive: the window covers columns 10 to 109 and rows 20 to 69,
  // so columns 9 and 110 below lie just outside.
  EXPECT_EQ(winlayer::ScreenPixel(109, 69), GetParam().inside);
  EXPECT_EQ(winlayer::ScreenPixel(9, 20), 0x123456u);
  EXPECT_EQ(winlayer::ScreenPixel(110, 69), 0x123456u);
  // The screen is presented again exactly when the brush changed pixels; the null brush must cause
  // no present.
  EXPECT_EQ(winlayer::PresentCount() > presents, GetParam().inside != 0x123456u);

  received.clear();
  UpdateWindow(hwnd);
  EXPECT_TRUE(received.empty()) << "painted once, the window is valid";
}

INSTANTIATE_TEST_SUITE_P(Brushes, EraseTest,
                         ::testing::Values(Erase{"Black", BLACK_BRUSH, 0x000000},
                                           Erase{"Gray", GRAY_BRUSH, 0x808080},
                                           Erase{"Null", NULL_BRUSH, 0x123456}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, WindowPartlyOffTheScreenIsErasedWhereItIsOnIt) {
  RegisterTestClass("White", WHITE_BRUSH);
  // On the 1024 x 768 screen only columns 1000 to 1023 and rows 700 to 767 of this window exist.
  // The fill has to be clipped to them, or it would write past the screen's rows and memory.
  HWND hwnd = CreateTestWindow({1000, 700, 1100, 800}, WS_POPUP | WS_VISIBLE, nullptr, "White");
  UpdateWindow(hwnd);
  EXPECT_EQ(winlayer::ScreenPixel(1023, 767), 0xFFFFFFu);
  EXPECT_EQ(winlayer::ScreenPixel(999, 767), 0u);
}

}  // namespace
