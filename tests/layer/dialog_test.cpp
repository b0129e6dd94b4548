// Modal dialogs from the compiled tables: the procedure gets the messages a
// Windows dialog gets, clicks come from a script or a terminal, and with
// neither the dialog cannot be shown.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "layer_util.h"
#include "ridoru32.h"

namespace {

using layertest::ScopedEnv;

struct Seen {
  UINT message;
  int id;
};

std::vector<Seen> seen;
bool okSawG4Checked;
bool okSawG3Unchecked;
bool endOnCancel = true;
bool postInInit;

INT_PTR RecordingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    seen.push_back({message, 0});
    CheckRadioButton(dialog, 4009, 4017, 4012);
    if (postInInit) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(4017, 0), 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wParam);
  seen.push_back({message, id});
  if (id == IDOK) {
    okSawG4Checked = IsDlgButtonChecked(dialog, 4013) == BST_CHECKED;
    okSawG3Unchecked = IsDlgButtonChecked(dialog, 4012) == BST_UNCHECKED;
    EndDialog(dialog, 1);
  } else if (id == IDCANCEL && endOnCancel) {
    EndDialog(dialog, 2);
  }
  return TRUE;
}

std::vector<int> Commands() {
  std::vector<int> ids;
  for (const Seen &s : seen)
    if (s.message == WM_COMMAND) ids.push_back(s.id);
  return ids;
}

// Standard input from /dev/null (or a given descriptor) for one scope.
class ScopedStdin {
 public:
  explicit ScopedStdin(int fd = -1) {
    saved_ = dup(STDIN_FILENO);
    int source = fd >= 0 ? fd : open("/dev/null", O_RDONLY);
    dup2(source, STDIN_FILENO);
    if (fd < 0) close(source);
  }
  ~ScopedStdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    okSawG4Checked = okSawG3Unchecked = false;
    endOnCancel = true;
    postInInit = false;
    env_.Set("IXO_DIALOG_SCRIPT", nullptr);
    env_.Set("IXO_DIALOG_LOG", nullptr);
    env_.Set("LC_ALL", "C");
  }
  INT_PTR Show(int id = 4008) {
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, RecordingProcedure, 0);
  }
  ScopedEnv env_;
  ScopedStdin input_;
};

TEST_F(Dialogs, ScriptedClicksReachTheProcedureAndCheckTheRadioButton) {
  env_.Set("IXO_DIALOG_SCRIPT", "4013, ok");
  EXPECT_EQ(Show(), 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].message, (UINT)WM_INITDIALOG);
  EXPECT_EQ(Commands(), (std::vector<int>{4013, IDOK}));
  EXPECT_TRUE(okSawG4Checked);    // an automatic radio button checks itself
  EXPECT_TRUE(okSawG3Unchecked);  // and unchecks the rest of its group
}

TEST_F(Dialogs, WithoutATerminalOrAScriptTheDialogCannotBeShown) {
  EXPECT_EQ(Show(), -1);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Dialogs, UnknownDialogsAndNamedTemplatesFail) {
  env_.Set("IXO_DIALOG_SCRIPT", "ok");
  EXPECT_EQ(Show(4009), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, "TIFFSAVE", nullptr, RecordingProcedure, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4008), nullptr, nullptr, 0), -1);
  EXPECT_TRUE(seen.empty());
}

// When the clicks run out the dialog is closed as its close box does; a
// procedure that does not end it then leaves the failure value.
TEST_F(Dialogs, ScriptThatRunsOutClosesTheDialog) {
  env_.Set("IXO_DIALOG_SCRIPT", "4010");
  EXPECT_EQ(Show(), 2);
  EXPECT_EQ(Commands(), (std::vector<int>{4010, IDCANCEL}));
  seen.clear();
  endOnCancel = false;
  EXPECT_EQ(Show(), -1);
}

// Ids the dialog has no control for (4011, 4016) are still sent as commands.
TEST_F(Dialogs, PostedMessagesFollowTheMessageBeingHandled) {
  postInInit = true;
  env_.Set("IXO_DIALOG_SCRIPT", "4011 junk 4016;cancel");
  EXPECT_EQ(Show(), 2);
  EXPECT_EQ(Commands(), (std::vector<int>{4017, 4011, 4016, IDCANCEL}));
}

TEST_F(Dialogs, CallsOnAWindowThatIsNoDialogFail) {
  int notAWindow = 0;
  HWND bogus = reinterpret_cast<HWND>(&notAWindow);
  EXPECT_FALSE(EndDialog(bogus, 1));
  EXPECT_FALSE(CheckRadioButton(bogus, 4009, 4017, 4010));
  EXPECT_EQ(IsDlgButtonChecked(bogus, 4010), (UINT)BST_UNCHECKED);
  EXPECT_FALSE(PostMessageA(bogus, WM_COMMAND, 1, 0));
  EXPECT_TRUE(PostMessageA(nullptr, 0x0102, 27, 1));  // the thread's queue takes it
}

TEST_F(Dialogs, LogRecordsLanguageCheckedButtonsClicksAndResult) {
  layertest::ScratchDir dir;
  std::string log = dir.File("dialog.log");
  env_.Set("IXO_DIALOG_LOG", log.c_str());
  env_.Set("LC_ALL", "de_DE.UTF-8");
  env_.Set("IXO_DIALOG_SCRIPT", "4013,ok");
  EXPECT_EQ(Show(), 1);
  EXPECT_EQ(layertest::ReadText(log),
            "dialog 4008 language 1031\n"
            "checked 4012\n"
            "click 4013\n"
            "checked 4013\n"
            "click 1\n"
            "checked 4013\n"
            "result 1\n");
}

// On a terminal the dialog shows its caption and buttons in the language of
// the environment and reads the choice: a radio button by its number, Enter
// for OK.
TEST_F(Dialogs, TerminalShowsTheLocalisedDialogAndReadsTheChoice) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const char typed[] = "9\n4\n\n";
  ASSERT_EQ(write(master, typed, sizeof typed - 1), (ssize_t)(sizeof typed - 1));
  env_.Set("LC_ALL", "de_DE.UTF-8");
  std::string shown;
  {
    ScopedStdin terminal(slave);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Show(), 1);
    shown = testing::internal::GetCapturedStderr();
  }
  close(slave);
  close(master);
  // "9" names no button and is asked again; "4" is the fourth radio button.
  EXPECT_EQ(Commands(), (std::vector<int>{4013, IDOK}));
  EXPECT_NE(shown.find("TIFF-Speicheroption"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3 (*) G3 FAX"), std::string::npos) << shown;
  EXPECT_NE(shown.find("4 (*) G4 FAX"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Abbrechen"), std::string::npos) << shown;
}

// The module's own dialog procedure through the save-options export.
TEST_F(Dialogs, SaveOptionsDialogWritesTheChoiceOnOkOnly) {
  layertest::ScratchDir dir;
  std::string ini = dir.File("DEDIZO.INI");
  ixoSetDedizoIniPath(ini.c_str());
  env_.Set("IXO_DIALOG_SCRIPT", "4013,ok");
  EXPECT_EQ(ixoSetSaveOption(0), 1);
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", -1, ini.c_str()), 4u);
  env_.Set("IXO_DIALOG_SCRIPT", "4010,cancel");
  EXPECT_EQ(ixoSetSaveOption(0), 2);
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", -1, ini.c_str()), 4u);
  env_.Set("IXO_DIALOG_SCRIPT", nullptr);
  EXPECT_EQ(ixoSetSaveOption(0), -1);
}

}  // namespace
