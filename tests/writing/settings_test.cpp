// The save settings: the INI file and its path, the values read from it, the
// subformat exports and the save-options dialog, driven through the Linux
// layer's scripted dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "options/settings.h"
#include "writing_util.h"

namespace {

// Gives a test its own system folder and a clean dialog environment. The settings file, the dialog
// script and the log are found through process-wide state, so anything a test leaves set could
// reach the next one.
class Settings : public ::testing::Test {
 protected:
  TempDir system;
  void SetUp() override {
    setenv("IXO_SYSTEM_DIR", system.path().c_str(), 1);
    unsetenv("IXO_DIALOG_SCRIPT");
    unsetenv("IXO_DIALOG_LOG");
  }
  // A script left in the environment would drive the dialog of a later test.
  void TearDown() override {
    unsetenv("IXO_DIALOG_SCRIPT");
    unsetenv("IXO_DIALOG_LOG");
  }
  // A missing file reads as an empty string, so a search for expected text in it fails instead of
  // crashing.
  std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The two values are treated differently. CompressType is taken as it stands, even 9 or -3, and
// text that is no number gives 0. Quality is kept for 0, 77 and 99, while 100, -1 and a missing
// entry fall back to 50.
TEST_F(Settings, CompressTypeAndQualityFromTheFile) {
  struct {
    std::string compressType, quality;
    int32_t wantCompress, wantQuality;
  } cases[] = {{"4", "0", 4, 0},     {"2", "99", 2, 99}, {"6", "100", 6, 50},
               {"9", "-1", 9, 50},   {"-3", "", -3, 50}, {"abc", "77", 0, 77}};
  for (auto &c : cases) {
    UseSettings(system, c.compressType, c.quality);
    LoadSaveSettings();
    EXPECT_EQ(CompressType, c.wantCompress) << c.compressType;
    EXPECT_EQ(JpegQuality, c.wantQuality) << c.quality;
  }
  // No file at all: the defaults.
  ixoSetDedizoIniPath(system.File("missing/none/DEDIZO.INI").c_str());
  LoadSaveSettings();
  EXPECT_EQ(CompressType, 0);
  EXPECT_EQ(JpegQuality, 50);
}

// What follows the last separator, of either kind, is replaced by DEDIZO.INI, unless the path
// already ends in that name in upper or lower case. Without a separator the result is the bare
// name: "short" becomes DEDIZO.INI, while "/a/b" becomes /a/DEDIZO.INI.
TEST_F(Settings, PathCompletion) {
  struct {
    const char *given, *resolved;
  } cases[] = {{"C:\\", "C:\\DEDIZO.INI"},
               {"C:\\APPS\\", "C:\\APPS\\DEDIZO.INI"},
               {"C:\\AP\\x", "C:\\AP\\DEDIZO.INI"},
               {"D:\\PROGRAMS\\DEDIZO.INI", "D:\\PROGRAMS\\DEDIZO.INI"},
               {"", "DEDIZO.INI"},
               {"short", "DEDIZO.INI"},
               // Linux hosts name folders with '/'.
               {"/etc/ixo/", "/etc/ixo/DEDIZO.INI"},
               {"/", "/DEDIZO.INI"},
               {"/a/b", "/a/DEDIZO.INI"},
               {"C:/x\\y/", "C:/x\\y/DEDIZO.INI"},
               {"/etc/ixo/dedizo.ini", "/etc/ixo/dedizo.ini"}};
  for (auto &c : cases) {
    ixoSetDedizoIniPath(c.given);
    ResolveIniPath();
    EXPECT_STREQ(IniPath, c.resolved) << c.given;
    ResolveIniPath();
    EXPECT_STREQ(IniPath, c.resolved) << "completing twice changes nothing";
  }
  // A path longer than the buffer is cut, not overrun.
  std::string longPath(1000, 'x');
  // The setter returns the shared buffer itself. Of the 1000 characters, kIniPathBytes - 1 are
  // kept, leaving room for the terminator; a null path empties the buffer.
  EXPECT_EQ(ixoSetDedizoIniPath(longPath.c_str()), IniPath);
  EXPECT_EQ(strlen(IniPath), (size_t)kIniPathBytes - 1);
  EXPECT_EQ(ixoSetDedizoIniPath(nullptr), IniPath);
  EXPECT_STREQ(IniPath, "");
}

// An empty path resolves to the bare file name, which is looked up in the folder named by
// IXO_SYSTEM_DIR.
TEST_F(Settings, BareNameIsTheSystemFolderFile) {
  std::ofstream(system.File("DEDIZO.INI")) << "[TIFF]\nCompressType=3\n";
  ixoSetDedizoIniPath("");
  LoadSaveSettings();
  EXPECT_EQ(CompressType, 3);
  EXPECT_EQ(ixoGetSubformat(0), 2);
}

// A short folder given with '/' holds the settings file itself; the system
// folder's file of the same name is not the one read or written.
TEST_F(Settings, ShortSlashFolderIsWhereTheFileIs) {
  std::ofstream(system.File("DEDIZO.INI")) << "[TIFF]\nCompressType=3\n";
  TempDir work;
  ASSERT_EQ(mkdir(work.File("cfg").c_str(), 0755), 0);
  std::ofstream(work.File("cfg/DEDIZO.INI")) << "[TIFF]\nCompressType=4\n";
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working directory belongs to the whole process. From here until it is restored, results
  // are only stored in locals, so no failing ASSERT can leave later tests in a folder that is
  // about to be removed.
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  ixoSetDedizoIniPath("cfg/");
  LoadSaveSettings();
  int32_t read = CompressType;
  std::string resolved = IniPath;
  setenv("IXO_DIALOG_SCRIPT", "4017 ok", 1);
  int32_t result = ixoSetSaveOption(0);
  EXPECT_EQ(chdir(previous), 0);
  EXPECT_EQ(resolved, "cfg/DEDIZO.INI");
  EXPECT_EQ(read, 4);
  EXPECT_EQ(result, 1);
  EXPECT_NE(ReadText(work.File("cfg/DEDIZO.INI")).find("CompressType=6"), std::string::npos);
  // The whole text is compared, to show that the save did not touch the system folder's file.
  EXPECT_EQ(ReadText(system.File("DEDIZO.INI")), "[TIFF]\nCompressType=3\n");
}

// OK with a choice the settings file cannot take: the dialog fails with
// LastError 3, and the file keeps what the family had in it.
struct UnsavedCase {
  const char *name;
  bool sizeLimit;  // the file may not grow (a quota); else its folder is gone
};

class UnsavedChoice : public Settings, public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(UnsavedChoice, DialogFailsAndTheFileIsKept) {
  // Sections of other programs surround [TIFF], so a save that rewrote the file with its own
  // values alone would be noticed.
  const char kShared[] =
      "[Other plug-in]\nLayout=7\nName=kept\n\n[TIFF]\nCompressType=1\n\n[JPEG]\nQFACTOR=80\n";
  std::string path = system.File(GetParam().sizeLimit ? "DEDIZO.INI" : "gone/DEDIZO.INI");
  if (GetParam().sizeLimit) std::ofstream(path) << kShared;
  ixoSetDedizoIniPath(path.c_str());
  setenv("IXO_DIALOG_SCRIPT", "4013 ok", 1);
  LastError = 0;
  ErrorCode = 0;
  int32_t result;
  {
    struct rlimit saved, limited;
    getrlimit(RLIMIT_FSIZE, &saved);
    limited = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. No file may grow past
    // 16 bytes, far less than the settings text needs.
    if (GetParam().sizeLimit) limited.rlim_cur = 16;
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the code under test can handle.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    result = ixoSetSaveOption(0);
    // The limit covers every file the process writes, so it is lifted before the checks, which may
    // print to a redirected log.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
  }
  EXPECT_EQ(result, 0) << "neither OK nor Cancel";
  EXPECT_EQ(ixoGetError(), 3);
  EXPECT_EQ(ErrorCode, 2);
  if (GetParam().sizeLimit) {
    EXPECT_EQ(ReadText(path), kShared);
    EXPECT_EQ(ixoGetSubformat(0), 5) << "the file still says PackBits";
  }
  // The same choice is kept once the file can take it.
  if (!GetParam().sizeLimit) {
    // Creating the folder removes the cause of the failure. The script is still in the
    // environment, so the second call repeats the same choice.
    ASSERT_EQ(mkdir(system.File("gone").c_str(), 0755), 0);
  }
  LastError = 0;
  EXPECT_EQ(ixoSetSaveOption(0), 1);
  EXPECT_EQ(ixoGetError(), 0);
  // CompressType 4 is reported as subformat 4.
  EXPECT_EQ(ixoGetSubformat(0), 4);
  if (GetParam().sizeLimit) {
    EXPECT_NE(ReadText(path).find("[Other plug-in]\nLayout=7\nName=kept\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, UnsavedChoice,
                         ::testing::Values(UnsavedCase{"file_may_not_grow", true},
                                           UnsavedCase{"folder_missing", false}),
                         [](const ::testing::TestParamInfo<UnsavedCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(Settings, Subformats) {
  // Indexed by CompressType. Settings 0, 6 and 7 all report 0, so a subformat does not always lead
  // back to one setting.
  const int32_t expected[] = {0, 5, 3, 2, 4, 7, 0, 0};
  for (int32_t value = 0; value < 8; ++value) {
    UseCompressType(system, value);
    EXPECT_EQ(ixoGetSubformat(0), expected[value]) << value;
  }
  // The setter takes fewer values than the getter can return: 3 and 7 are reported for settings 2
  // and 5 but refused here.
  for (int32_t accepted : {0, 2, 4, 5}) EXPECT_EQ(ixoSetSubformat(accepted), 1);
  ErrorCode = 0;
  for (int32_t refused : {1, 3, 6, 7, -1}) {
    EXPECT_EQ(ixoSetSubformat(refused), 0);
    EXPECT_EQ(ixoGetErrorCode(), -13);
  }
}

// One scripted run of the dialog. result is 1 for OK and 2 for Cancel or closing; checkedAtStart
// is the id of the button found checked in the log, or none.
struct DialogCase {
  const char *name;
  std::string fileValue;
  const char *script;
  int32_t result;
  std::string fileAfter;  // CompressType in the file afterwards
  const char *checkedAtStart;
};

class Dialog : public Settings, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(Dialog, ChoiceReachesTheFileOnlyThroughOk) {
  const DialogCase &c = GetParam();
  UseSettings(system, c.fileValue);
  std::string log = system.File("dialog.log");
  setenv("IXO_DIALOG_SCRIPT", c.script, 1);
  setenv("IXO_DIALOG_LOG", log.c_str(), 1);
  EXPECT_EQ(ixoSetSaveOption(0), c.result);
  std::string ini = ReadText(system.File("DEDIZO.INI"));
  EXPECT_NE(ini.find("CompressType=" + c.fileAfter), std::string::npos) << ini;
  std::string events = ReadText(log);
  EXPECT_NE(events.find(std::string("checked ") + c.checkedAtStart), std::string::npos)
      << events;
  // Reloading replaces the value that a click left in memory, so this checks what the file holds.
  LoadSaveSettings();
  EXPECT_EQ(CompressType, atoi(c.fileAfter.c_str()));
}

// Buttons 4009 to 4013 stand for settings 0 to 4, and 4017 for 6. Settings 2, 5 and 9 start with
// nothing checked, and OK without a click keeps 2 and 5. A script that ends without a button
// counts as closing.
INSTANTIATE_TEST_SUITE_P(
    Buttons, Dialog,
    ::testing::Values(DialogCase{"g4_ok", "0", "4013 ok", 1, "4", "4009"},
                      DialogCase{"g4_cancel", "1", "4013 cancel", 2, "1", "4010"},
                      DialogCase{"ycbcr_ok", "3", "4017,ok", 1, "6", "4012"},
                      DialogCase{"jpeg_kept", "5", "ok", 1, "5", "none"},
                      DialogCase{"lzw_kept", "2", "ok", 1, "2", "none"},
                      DialogCase{"lzw_command", "0", "4011 ok", 1, "2", "4009"},
                      DialogCase{"out_of_range", "9", "4010 ok", 1, "1", "none"},
                      DialogCase{"closed", "4", "4009", 2, "4", "4013"}),
    [](const ::testing::TestParamInfo<DialogCase> &info) { return std::string(info.param.name); });

// A click changes CompressType before OK or Cancel is known, and Cancel does not put it back.
// ixoGetSubformat still answers from the file.
TEST_F(Settings, ClickChangesTheValueAtOnceEvenWhenCancelled) {
  UseSettings(system, "0");
  setenv("IXO_DIALOG_SCRIPT", "4012 cancel", 1);
  EXPECT_EQ(ixoSetSaveOption(0), 2);
  EXPECT_EQ(CompressType, 3) << "in memory";
  EXPECT_EQ(ixoGetSubformat(0), 0) << "the file still says 0";
}

}  // namespace
