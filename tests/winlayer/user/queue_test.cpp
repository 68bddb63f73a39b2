// The thread's message queue: order, filters, the quit message, sending,
// dispatching, translating keys, and the device's input turned into messages.
#include <atomic>
#include <thread>

#include "layer_fixture.h"
#include "video/device.h"
#include "video/headless_device.h"

namespace {

using QueueTest = LayerTest;

// As a window filter, -1 selects the messages posted to the thread itself, those whose window is
// null.
const HWND kThreadOnly = reinterpret_cast<HWND>(-1);

// Takes the next message and expects an ordinary one: GetMessageA returns 0 for the quit message
// and -1 for an error, and both fail here. It waits when the queue is empty, so call it where a
// message is due.
MSG Get(HWND filter = nullptr) {
  MSG message{};
  EXPECT_GT(GetMessageA(&message, filter, 0, 0), 0);
  return message;
}

// Peeking also takes in the device's waiting input, so tests call this to have injected events
// handled as well as to look. A due paint or a pending quit message counts as not empty.
bool QueueIsEmpty() {
  MSG message;
  return !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

TEST_F(QueueTest, PostedMessagesComeInTheOrderTheyWerePosted) {
  HWND hwnd = CreatePaintedWindow();
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 10));
  // A message for the thread, with no window, keeps its place between the two for the window.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 2, 20));
  ASSERT_TRUE(PostMessageA(hwnd, WM_COMMAND, 3, 30));
  MSG first = Get();
  MSG second = Get();
  MSG third = Get();
  EXPECT_EQ((std::vector<UINT>{first.message, second.message, third.message}),
            (std::vector<UINT>{WM_USER, WM_USER + 1, WM_COMMAND}));
  EXPECT_EQ(first.hwnd, hwnd);
  EXPECT_EQ(second.hwnd, nullptr);
  EXPECT_EQ((std::vector<WPARAM>{first.wParam, second.wParam, third.wParam}),
            (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_EQ(third.lParam, 30);
  EXPECT_TRUE(QueueIsEmpty());
}

// As on Windows, a queue holds 10,000 posted messages: a post beyond fails
// until one is taken. The device's input is not refused.
TEST_F(QueueTest, APostBeyondTenThousandFailsUntilOneIsTaken) {
  HWND hwnd = CreatePaintedWindow();
  for (WPARAM i = 0; i < 10000; ++i) {
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER, i, 0)) << i;
  }
  // Messages for the thread count against the same limit as those for a window.
  for (HWND target : {hwnd, HWND{nullptr}}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(target, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  }
  // The close request comes in as the first message is taken.
  winlayer::InjectCloseRequest();
  EXPECT_EQ(Get().wParam, 0u);
  // Taking message 0 freed one place, but the close request filled it as it came in. Taking
  // message 1 leaves 9,999 in the queue, so the next post succeeds. It lands behind the close
  // request, which is why WM_SYSCOMMAND is read before 10000 below.
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(Get().wParam, 1u);
  EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 10000, 0));
  for (WPARAM i = 2; i < 10000; ++i) {
    ASSERT_EQ(Get().wParam, i);
  }
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_SYSCOMMAND));
  EXPECT_EQ(Get().wParam, 10000u);
  EXPECT_TRUE(QueueIsEmpty());
}

TEST_F(QueueTest, PeekWithoutRemovingLeavesTheMessage) {
  HWND hwnd = CreatePaintedWindow();
  PostMessageA(hwnd, WM_COMMAND, 1001, 0);
  MSG message{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_COMMAND));
  }
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 1001u);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, PeekHonoursTheWindowFilterAndTheRange) {
  HWND a = CreatePaintedWindow();
  HWND b = CreatePaintedWindow();
  PostMessageA(a, WM_USER, 0, 0);
  PostMessageA(nullptr, WM_USER + 1, 0, 0);
  PostMessageA(b, WM_COMMAND, 0, 0);
  PostMessageA(b, WM_USER + 2, 0, 0);
  struct Case {
    HWND filter;
    UINT first;
    UINT last;
    HWND expectedWindow;
    UINT expectedMessage;
  };
  // A range of 0 to 0 lets every message number through. The first case passes over the older
  // messages not meant for b, and the third passes over WM_USER because it lies below the range.
  // The last skips b's WM_COMMAND (273), which lies below WM_USER (1024), and finds WM_USER + 2.
  for (const Case& c : {Case{b, 0, 0, b, WM_COMMAND}, Case{kThreadOnly, 0, 0, nullptr, WM_USER + 1},
                        Case{nullptr, WM_USER + 1, WM_USER + 2, nullptr, WM_USER + 1},
                        Case{b, WM_USER, WM_USER + 5, b, WM_USER + 2}}) {
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, c.filter, c.first, c.last, PM_NOREMOVE));
    EXPECT_EQ(message.hwnd, c.expectedWindow);
    EXPECT_EQ(message.message, c.expectedMessage);
  }
  MSG message;
  // Window and range must both fit: a has a message, and a WM_COMMAND is waiting, but for b.
  EXPECT_FALSE(PeekMessageA(&message, a, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
}

TEST_F(QueueTest, QuitComesOnceThePostedMessagesAreGone) {
  HWND hwnd = CreatePaintedWindow();
  PostMessageA(hwnd, WM_USER, 0, 0);
  PostQuitMessage(7);
  PostMessageA(hwnd, WM_USER + 1, 0, 0);
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_USER + 1));

  MSG quit{};
  // Neither of these peeks removes the quit message, so it is still there for GetMessageA, which
  // reports it by returning 0.
  EXPECT_FALSE(PeekMessageA(&quit, hwnd, 0, 0, PM_NOREMOVE)) << "a window filter excludes it";
  EXPECT_TRUE(PeekMessageA(&quit, nullptr, WM_USER, WM_USER, PM_NOREMOVE)) << "the range does not";
  EXPECT_EQ(GetMessageA(&quit, nullptr, 0, 0), 0);
  EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(quit.wParam, 7u);
  EXPECT_TRUE(QueueIsEmpty()) << "taken, the quit message is gone";
}

TEST_F(QueueTest, InvalidWindowFilterIsAnError) {
  HWND hwnd = CreateTestWindow();
  DestroyWindow(hwnd);
  MSG message;
  SetLastError(0);
  // The -1 is not zero, so a loop that tests the result for truth would run on after this error.
  // The loop in the Alt+F4 test compares with > 0 for that reason.
  EXPECT_EQ(GetMessageA(&message, hwnd, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(PeekMessageA(&message, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(QueueTest, SendRunsTheProcedureBeforeItReturns) {
  HWND hwnd = CreatePaintedWindow();
  received.clear();
  handler = [](const Received& message) -> std::optional<LRESULT> {
    return message.message == WM_USER
               ? std::optional<LRESULT>(static_cast<LRESULT>(message.wParam) * 2)
               : std::nullopt;
  };
  // The handler doubles wParam, so 42 can only be the procedure's own result, handed back by the
  // call. The message does not pass through the queue.
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 21, 0), 42);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(QueueIsEmpty());
}

TEST_F(QueueTest, DispatchCallsTheTargetsProcedureWithItsResult) {
  HWND a = CreateTestWindow();
  HWND b = CreateTestWindow();
  // The handler returns the handle of the window it was called for, so the result of the dispatch
  // tells which window's procedure ran.
  handler = [](const Received& message) -> std::optional<LRESULT> {
    return message.message == WM_USER
               ? std::optional<LRESULT>(reinterpret_cast<LRESULT>(message.hwnd))
               : std::nullopt;
  };
  PostMessageA(b, WM_USER, 0, 0);
  MSG message = Get();
  received.clear();
  EXPECT_EQ(DispatchMessageA(&message), reinterpret_cast<LRESULT>(b));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hwnd, b);
  EXPECT_NE(received[0].hwnd, a);

  // A message without a window has no procedure to go to, so dispatching it does nothing and gives
  // 0.
  MSG threadMessage{nullptr, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&threadMessage), 0);
}

// One message given to TranslateMessage and what must come of it. The result and the posting are
// separate: a function key or a key release returns TRUE and still posts no character.
struct Translation {
  const char* name;
  UINT message;
  WPARAM key;
  bool shift;
  BOOL result;
  UINT posted;  // 0: nothing posted
  WPARAM character;
};
void PrintTo(const Translation& c, std::ostream* out) { *out << c.name; }

class TranslateTest : public LayerTest, public ::testing::WithParamInterface<Translation> {};

TEST_P(TranslateTest, CharacterKeysPostTheirCharacter) {
  const Translation& t = GetParam();
  HWND hwnd = CreatePaintedWindow();
  // The device reports Shift with every key; what it said last counts.
  static_cast<winlayer::video::HeadlessDevice&>(winlayer::video::CurrentDevice())
      .inject({winlayer::video::Event::Kind::KeyUp, static_cast<UINT>(t.key), false, t.shift});
  // The injected release becomes a message of its own. It has to be taken out here, or the peek
  // below would find it in place of the character.
  MSG keyUp;
  ASSERT_TRUE(PeekMessageA(&keyUp, nullptr, 0, 0, PM_REMOVE));

  // The key message is built by hand and not posted, so whatever is in the queue afterwards was
  // put there by TranslateMessage.
  MSG key{hwnd, t.message, t.key, 1, 0, {0, 0}};
  EXPECT_EQ(TranslateMessage(&key), t.result);
  MSG posted{};
  bool any = PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(any, t.posted != 0);
  if (any) {
    EXPECT_EQ(posted.message, t.posted);
    EXPECT_EQ(posted.wParam, t.character);
    EXPECT_EQ(posted.hwnd, hwnd);
  }
}

// A letter's key code is its capital whether or not Shift is down. The Shift state reported by the
// device decides between a and A.
INSTANTIATE_TEST_SUITE_P(
    Keys, TranslateTest,
    ::testing::Values(Translation{"Letter", WM_KEYDOWN, 'A', false, TRUE, WM_CHAR, 'a'},
                      Translation{"ShiftedLetter", WM_KEYDOWN, 'A', true, TRUE, WM_CHAR, 'A'},
                      Translation{"Digit", WM_KEYDOWN, '7', false, TRUE, WM_CHAR, '7'},
                      Translation{"Return", WM_KEYDOWN, VK_RETURN, false, TRUE, WM_CHAR, '\r'},
                      Translation{"AltLetter", WM_SYSKEYDOWN, 'X', false, TRUE, WM_SYSCHAR, 'x'},
                      Translation{"FunctionKey", WM_KEYDOWN, VK_F4, false, TRUE, 0, 0},
                      Translation{"KeyUp", WM_KEYUP, 'A', false, TRUE, 0, 0},
                      Translation{"NotAKey", WM_COMMAND, 'A', false, FALSE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, FocusChangesActivateAndDeactivateTheWindow) {
  HWND hwnd = CreatePaintedWindow();
  received.clear();
  winlayer::InjectFocus(false);
  // This peek makes the queue take in the loss of focus. It stays empty because WM_ACTIVATE goes
  // straight to the procedure and is not posted.
  EXPECT_TRUE(QueueIsEmpty());
  // Four changes are injected in all, but the second loss and the second gain repeat the state
  // already reached, so two activations remain.
  winlayer::InjectFocus(false);
  winlayer::InjectFocus(true);
  winlayer::InjectFocus(true);
  EXPECT_TRUE(QueueIsEmpty());
  std::vector<Received> activations = Messages({WM_ACTIVATE});
  ASSERT_EQ(activations.size(), 2u) << "a repeated change is no change";
  EXPECT_EQ(activations[0].wParam, static_cast<WPARAM>(WA_INACTIVE));
  EXPECT_EQ(activations[1].wParam, static_cast<WPARAM>(WA_ACTIVE));
  EXPECT_EQ(activations[1].hwnd, hwnd);
  EXPECT_EQ(GetActiveWindow(), hwnd);
}

TEST_F(QueueTest, CloseRequestIsASystemCommandToTheActiveWindow) {
  HWND hwnd = CreateTestWindow();
  winlayer::InjectCloseRequest();
  MSG message = Get();
  EXPECT_EQ(message.hwnd, hwnd);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_SYSCOMMAND));
  // The request arrives as the system command and not as WM_CLOSE itself, so the program sees it
  // in its loop before anything closes.
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(SC_CLOSE));
}

TEST_F(QueueTest, AltF4EndsTheProgramsLoop) {
  // The program's window procedure ends the loop as the player's does.
  handler = [](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_DESTROY) {
      PostQuitMessage(0);
    }
    return std::nullopt;
  };
  HWND hwnd = CreateTestWindow();
  // One dispatched message does it all. The default handling of WM_SYSKEYDOWN leads to
  // WM_SYSCOMMAND, WM_CLOSE and the destruction of the window inside that one call, and the quit
  // posted on WM_DESTROY ends the loop. F4 gives no character, so nothing else is dispatched.
  winlayer::InjectKey(VK_F4, true);
  MSG message{};
  int dispatched = 0;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
    ++dispatched;
  }
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  std::vector<UINT> expected = {WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY};
  std::vector<Received> closing =
      Messages({WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY});
  ASSERT_EQ(closing.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(closing[i].message, expected[i]);
  }
  // Bit 29 of lParam is the context code, which is set while Alt is held.
  EXPECT_NE(closing[0].lParam & (LPARAM{1} << 29), 0) << "the key message says Alt is down";
}

TEST_F(QueueTest, KeysWithoutAltAreKeyMessagesAndGoNowhereWithoutAnActiveWindow) {
  HWND hwnd = CreatePaintedWindow();
  winlayer::InjectKey(VK_ESCAPE, false);
  MSG message = Get();
  EXPECT_EQ(message.hwnd, hwnd);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(VK_ESCAPE));

  // Hiding the window leaves no active window, and the next key is then dropped, not kept for
  // later.
  ShowWindow(hwnd, SW_HIDE);
  winlayer::InjectKey(VK_ESCAPE, false);
  EXPECT_TRUE(QueueIsEmpty());
}

TEST_F(QueueTest, DuePaintComesAfterPostedMessagesAndStaysUntilValidated) {
  // Returning 0 for WM_PAINT keeps it from the default handling, which would validate the window.
  // The paint is thus handled but stays due.
  handler = [](const Received& message) -> std::optional<LRESULT> {
    return message.message == WM_PAINT ? std::optional<LRESULT>(0) : std::nullopt;
  };
  HWND hwnd = CreateTestWindow();
  PostMessageA(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_USER));
  MSG paint = Get();
  EXPECT_EQ(paint.message, static_cast<UINT>(WM_PAINT));
  DispatchMessageA(&paint);
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_PAINT)) << "not validated, still due";

  // Without the handler the same message reaches the default handling, which validates the window,
  // and no further paint comes.
  handler = nullptr;
  DispatchMessageA(&paint);
  EXPECT_TRUE(QueueIsEmpty());
}

// Counts the waits PeekMessageA makes instead of making them, and the
// wakes of those waits.
class CountingDevice : public winlayer::video::HeadlessDevice {
 public:
  CountingDevice() : HeadlessDevice(1024, 768) {}
  // It returns at once, so the test measures no time and cannot hang on a wait that no event ends.
  void waitForEvent(int) override { ++waits; }
  void wake() override { ++wakes; }
  int waits = 0;
  // Atomic because a post from another thread calls wake on that thread while the test reads the
  // count on its own.
  std::atomic<int> wakes{0};
};

TEST_F(QueueTest, OnlyAPeekThatFollowsAnEmptyPeekDirectlyWaits) {
  auto owned = std::make_unique<CountingDevice>();
  // The layer owns the device after the move. This plain pointer is for reading the counts and is
  // valid while the device stays in use.
  CountingDevice* device = owned.get();
  winlayer::video::UseDevice(std::move(owned));
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(device->waits, 0) << "the first empty peek";
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(device->waits, 2) << "nothing but polling";

  // A frame presented between the peeks, as while a movie plays.
  for (int frame = 0; frame < 3; ++frame) {
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    GetDesktopWindow();
  }
  EXPECT_EQ(device->waits, 3) << "only the first peek of the run followed an empty one";

  PostMessageA(nullptr, WM_USER, 0, 0);
  PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  // This peek finds nothing, but the one before it returned the posted message, so it does not
  // count as polling and makes no wait.
  PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(device->waits, 3) << "after a peek that found a message";
}

TEST_F(QueueTest, AMessagePostedFromAnotherThreadWakesTheQueuesWait) {
  auto owned = std::make_unique<CountingDevice>();
  CountingDevice* device = owned.get();
  winlayer::video::UseDevice(std::move(owned));
  HWND hwnd = CreateTestWindow();
  // Joining first makes sure that the post, and the wake it causes, are over before the count is
  // read.
  std::thread([hwnd] { PostMessageA(hwnd, WM_USER, 0, 0); }).join();
  EXPECT_EQ(device->wakes, 1);
  EXPECT_EQ(Get().message, static_cast<UINT>(WM_USER));

  // The handle belongs to no window, so the post fails and puts nothing in a queue that a wake
  // could announce.
  std::thread([hwnd] { PostMessageA(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0); }).join();
  EXPECT_EQ(device->wakes, 1) << "a post refused wakes nobody";
}

}  // namespace
