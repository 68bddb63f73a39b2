// MessageBoxA: what the device is asked to show, the modal loop that keeps
// dispatching while the box is open, and activation around it.
#include "layer_fixture.h"

namespace {

using MessageBoxTest = LayerTest;

TEST_F(MessageBoxTest, DeviceShowsTheBoxAndItsAnswerIsReturned) {
  HWND hwnd = CreateTestWindow();
  // One answer is scripted for two boxes. The first box uses it up, so the second falls back on
  // its own button, IDOK.
  winlayer::QueueMessageBoxAnswers({IDNO});
  EXPECT_EQ(MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "No owner", nullptr, MB_OK), IDOK);
  std::vector<winlayer::ShownMessageBox> shown = winlayer::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Quit the Program?");
  EXPECT_EQ(shown[0].caption, "Quit");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(shown[1].caption, "Error") << "the caption a box without one gets";
}

TEST_F(MessageBoxTest, HeadlessBoxIsToldOnStandardErrorOneLineEach) {
  HWND hwnd = CreateTestWindow();
  winlayer::QueueMessageBoxAnswers({IDNO});
  ::testing::internal::CaptureStderr();
  MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO);
  // The line breaks inside the text come out as a backslash and an n, which is what keeps a box's
  // report on a single line.
  MessageBoxA(hwnd, "Could not create\nCheck this\n", "Error", MB_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "winlayer: message box \"Quit\": \"Quit the Program?\" -> IDNO\n"
            "winlayer: message box \"Error\": \"Could not create\\nCheck this\\n\" -> IDOK\n");
}

// A scripted answer no button of the box gives is refused on standard
// error; the box gets its default button, and the next answer is the next
// box's.
TEST_F(MessageBoxTest, ScriptedAnswerTheButtonsCannotGiveIsRefused) {
  // One answer is used up per box, even when it is refused. IDYES (6) does not fit MB_OK, IDRETRY
  // (4) does not fit MB_YESNO, and IDCANCEL (2) fits the third box. As that box's default would be
  // IDOK, its result shows that the script was still in step.
  winlayer::QueueMessageBoxAnswers({IDYES, IDRETRY, IDCANCEL});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Plain", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Second", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Third", MB_OKCANCEL), IDCANCEL);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused the scripted answer 6 for the box \"Plain\""), std::string::npos)
      << said;
  EXPECT_NE(said.find("refused the scripted answer 4 for the box \"Second\""), std::string::npos)
      << said;
  EXPECT_EQ(said.find("answer 2 for the box \"Third\""), std::string::npos) << said;
}

// Without a scripted answer a headless box answers with the button its
// MB_DEFBUTTONn names, which is always one of its own.
TEST_F(MessageBoxTest, UnscriptedBoxAnswersWithItsDefaultButton) {
  // The last case names a third button on a box that has two: the default then falls back to the
  // first, IDYES.
  const struct {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer) << std::hex << c.type;
  }
}

TEST_F(MessageBoxTest, BadOwnerOrTypeShowsNothing) {
  HWND gone = CreateTestWindow();
  DestroyWindow(gone);
  // The error is cleared before each call, so the code read afterwards must come from that call
  // and not from an earlier one.
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(gone, "text", "caption", MB_OK), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  // The low four bits of the type choose the set of buttons, and 0xF is not one of the sets.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", 0xF), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
  EXPECT_TRUE(winlayer::ShownMessageBoxes().empty());
}

TEST_F(MessageBoxTest, ModalLoopDispatchesWhatIsPostedWhileTheBoxIsOpen) {
  HWND hwnd = CreateTestWindow();
  bool boxOpen = false;
  bool commandWhileOpen = false;
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_COMMAND) {
      commandWhileOpen = boxOpen;
      return 0;
    }
    return std::nullopt;
  };
  // The hook posts the command as the box is shown, so the box's own loop has to dispatch it. Were
  // it left for the program's loop, the handler would not run between the two settings of boxOpen
  // and commandWhileOpen would stay false.
  winlayer::SetMessageBoxHook(
      [&](const winlayer::ShownMessageBox&) { PostMessageA(hwnd, WM_COMMAND, 1005, 0); });
  boxOpen = true;
  MessageBoxA(hwnd, "text", "caption", MB_OK);
  boxOpen = false;
  EXPECT_TRUE(commandWhileOpen);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageBoxTest, BoxTakesTheActivationAndGivesItBack) {
  HWND hwnd = CreateTestWindow();
  // It starts as the window itself, so finding it null later proves both that the hook ran and
  // that no window was active at that moment.
  HWND activeWhileOpen = hwnd;
  winlayer::SetMessageBoxHook(
      [&](const winlayer::ShownMessageBox&) { activeWhileOpen = GetActiveWindow(); });
  // Activations from creating the window are dropped here, leaving the two that the box causes:
  // WA_INACTIVE as it opens and WA_ACTIVE as it closes.
  received.clear();
  MessageBoxA(hwnd, "text", "caption", MB_OK);
  std::vector<Received> activations = Messages({WM_ACTIVATE});
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].wParam, static_cast<WPARAM>(WA_INACTIVE));
  EXPECT_EQ(activations[1].wParam, static_cast<WPARAM>(WA_ACTIVE));
  EXPECT_EQ(activeWhileOpen, nullptr);
  EXPECT_EQ(GetActiveWindow(), hwnd);
}

TEST_F(MessageBoxTest, FocusRegainedWhileTheBoxIsOpenLeavesTheActivationToTheBox) {
  HWND hwnd = CreateTestWindow();
  HWND activeWhileOpen = hwnd;
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_USER) {
      // WM_USER arrives after both focus changes have been handled, so this reads the state after
      // the focus came back. The window must still be inactive then, and becomes active again once
      // the box is closed.
      activeWhileOpen = GetActiveWindow();
    }
    return std::nullopt;
  };
  // The modal loop takes the device's input before the posted message.
  winlayer::SetMessageBoxHook([&](const winlayer::ShownMessageBox&) {
    winlayer::InjectFocus(false);
    winlayer::InjectFocus(true);
    PostMessageA(hwnd, WM_USER, 0, 0);
  });
  MessageBoxA(hwnd, "text", "caption", MB_OK);
  EXPECT_EQ(activeWhileOpen, nullptr);
  EXPECT_EQ(GetActiveWindow(), hwnd);
}

TEST_F(MessageBoxTest, WindowDestroyedWhileTheBoxIsOpenIsNotActivatedAgain) {
  HWND hwnd = CreateTestWindow();
  winlayer::SetMessageBoxHook(
      [&](const winlayer::ShownMessageBox&) { PostMessageA(hwnd, WM_CLOSE, 0, 0); });
  received.clear();
  EXPECT_EQ(MessageBoxA(hwnd, "text", "caption", MB_OK), IDOK);
  EXPECT_FALSE(IsWindow(hwnd));
  // The single activation message is the WA_INACTIVE from opening the box. The window is gone by
  // the time the box closes, so there is nothing to hand the activation back to.
  EXPECT_EQ(Messages({WM_ACTIVATE}).size(), 1u);
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

// A kind of box and the answer it must return when a quit message ends it.
struct Dismissal {
  const char* name;
  UINT type;
  int answer;
};
// Googletest finds this by argument lookup and prints the case's name in failures instead of the
// bytes of the struct.
void PrintTo(const Dismissal& c, std::ostream* out) { *out << c.name; }

class QuitInBoxTest : public LayerTest, public ::testing::WithParamInterface<Dismissal> {};

TEST_P(QuitInBoxTest, QuitEndsTheBoxAndStaysPending) {
  HWND hwnd = CreateTestWindow();
  // The quit is posted first and still comes after WM_USER. The box's loop therefore dispatches
  // WM_USER, then meets the quit, closes the box and leaves the quit for the program's loop, where
  // GetMessageA returns 0 with the exit code 3.
  winlayer::SetMessageBoxHook([&](const winlayer::ShownMessageBox&) {
    PostQuitMessage(3);
    PostMessageA(hwnd, WM_USER, 0, 0);
  });
  EXPECT_EQ(MessageBoxA(hwnd, "text", "caption", GetParam().type), GetParam().answer);
  EXPECT_EQ(Messages({WM_USER}).size(), 1u)
      << "posted messages go first, even those posted after it";
  EXPECT_EQ(GetActiveWindow(), hwnd);
  MSG message;
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.wParam, 3u);
}

// These are not the default buttons: a quit gives IDCANCEL where the box has a Cancel button, IDNO
// for MB_YESNO, and IDOK where OK is the one button there is.
INSTANTIATE_TEST_SUITE_P(Types, QuitInBoxTest,
                         ::testing::Values(Dismissal{"Ok", MB_OK, IDOK},
                                           Dismissal{"OkCancel", MB_OKCANCEL, IDCANCEL},
                                           Dismissal{"YesNoCancel", MB_YESNOCANCEL, IDCANCEL},
                                           Dismissal{"YesNo", MB_YESNO, IDNO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxTest, BoxOpenedFromTheModalLoopNestsAndEachGetsItsAnswer) {
  HWND hwnd = CreateTestWindow();
  int inner = 0;
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_COMMAND) {
      inner = MessageBoxA(hwnd, "About", "About", MB_OK);
      return 0;
    }
    return std::nullopt;
  };
  // Answers are taken in the order the boxes open, not in the order they close: the outer box gets
  // IDYES although the inner one returns first.
  winlayer::QueueMessageBoxAnswers({IDYES, IDOK});
  winlayer::SetMessageBoxHook([&](const winlayer::ShownMessageBox& box) {
    // Without this test the inner box would post a command as well, and its loop would open yet
    // another box.
    if (box.caption == "Quit") {
      PostMessageA(hwnd, WM_COMMAND, 1005, 0);
    }
  });
  EXPECT_EQ(MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO), IDYES);
  EXPECT_EQ(inner, IDOK);
  EXPECT_EQ(winlayer::ShownMessageBoxes().size(), 2u);
  EXPECT_EQ(GetActiveWindow(), hwnd);
}

// Each box's loop dispatches what is posted meanwhile, so a stream of
// commands that each open a box would nest them without end: four nest,
// a fifth fails at once, and once they are closed boxes open again.
TEST_F(MessageBoxTest, FourBoxesNestAndAFifthFails) {
  HWND hwnd = CreateTestWindow();
  std::vector<int> answers;
  DWORD refusal = 0;
  handler = [&](const Received& message) -> std::optional<LRESULT> {
    if (message.message == WM_COMMAND) {
      SetLastError(0);
      answers.push_back(MessageBoxA(hwnd, "About", "About", MB_OK));
      // The error is read right after the failing call, before the procedure goes on to other
      // calls that could change it.
      if (answers.back() == 0) {
        refusal = GetLastError();
      }
      return 0;
    }
    return std::nullopt;
  };
  winlayer::SetMessageBoxHook(
      [&](const winlayer::ShownMessageBox&) { PostMessageA(hwnd, WM_COMMAND, 1005, 0); });
  EXPECT_EQ(MessageBoxA(hwnd, "About", "About", MB_OK), IDOK);
  // Answers are noted as the calls return, innermost first. The fifth box is refused with 0, then
  // the fourth, third and second close with IDOK. The first box's answer is the return value
  // checked above, so it is not in this list.
  EXPECT_EQ(answers, (std::vector<int>{0, IDOK, IDOK, IDOK}));
  EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_EQ(winlayer::ShownMessageBoxes().size(), 4u);
  // With the hook gone this box posts no command and starts no new chain. That it opens shows that
  // the closed boxes no longer count towards the limit.
  winlayer::SetMessageBoxHook(nullptr);
  EXPECT_EQ(MessageBoxA(hwnd, "Quit the Program?", "Quit", MB_YESNO), IDYES);
}

}  // namespace
