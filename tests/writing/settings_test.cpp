// The save settings: the INI file and its path, the values read from it, the
// subformat exports and the save-options dialog, driven through the Linux
// layer's scripted dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "options/settings.h"
#include "writing_util.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  TempDir system;
  void SetUp() override {
    setenv("IXO_SYSTEM_DIR", system.path().c_str(), 1);
    unsetenv("IXO_DIALOG_SCRIPT");
    unsetenv("IXO_DIALOG_LOG");
  }
  void TearDown() override {
    unsetenv("IXO_DIALOG_SCRIPT");
    unsetenv("IXO_DIALOG_LOG");
  }
  std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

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

TEST_F(Settings, PathCompletion) {
  struct {
    const char *given, *resolved;
  } cases[] = {{"C:\\", "C:\\DEDIZO.INI"},
               {"C:\\APPS\\", "C:\\APPS\\DEDIZO.INI"},
               {"C:\\AP\\x", "C:\\AP\\DEDIZO.INI"},
               {"D:\\PROGRAMS\\DEDIZO.INI", "D:\\PROGRAMS\\DEDIZO.INI"},
               {"", "DEDIZO.INI"},
               {"short", "DEDIZO.INI"}};
  for (auto &c : cases) {
    ixoSetDedizoIniPath(c.given);
    ResolveIniPath();
    EXPECT_STREQ(IniPath, c.resolved) << c.given;
    ResolveIniPath();
    EXPECT_STREQ(IniPath, c.resolved) << "completing twice changes nothing";
  }
  // A path longer than the buffer is cut, not overrun.
  std::string longPath(1000, 'x');
  EXPECT_EQ(ixoSetDedizoIniPath(longPath.c_str()), IniPath);
  EXPECT_EQ(strlen(IniPath), (size_t)kIniPathBytes - 1);
  EXPECT_EQ(ixoSetDedizoIniPath(nullptr), IniPath);
  EXPECT_STREQ(IniPath, "");
}

TEST_F(Settings, BareNameIsTheSystemFolderFile) {
  std::ofstream(system.File("DEDIZO.INI")) << "[TIFF]\nCompressType=3\n";
  ixoSetDedizoIniPath("");
  LoadSaveSettings();
  EXPECT_EQ(CompressType, 3);
  EXPECT_EQ(ixoGetSubformat(0), 2);
}

TEST_F(Settings, Subformats) {
  const int32_t expected[] = {0, 5, 3, 2, 4, 7, 0, 0};
  for (int32_t value = 0; value < 8; ++value) {
    UseCompressType(system, value);
    EXPECT_EQ(ixoGetSubformat(0), expected[value]) << value;
  }
  for (int32_t accepted : {0, 2, 4, 5}) EXPECT_EQ(ixoSetSubformat(accepted), 1);
  ErrorCode = 0;
  for (int32_t refused : {1, 3, 6, 7, -1}) {
    EXPECT_EQ(ixoSetSubformat(refused), 0);
    EXPECT_EQ(ixoGetErrorCode(), -13);
  }
}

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
  LoadSaveSettings();
  EXPECT_EQ(CompressType, atoi(c.fileAfter.c_str()));
}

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

TEST_F(Settings, ClickChangesTheValueAtOnceEvenWhenCancelled) {
  UseSettings(system, "0");
  setenv("IXO_DIALOG_SCRIPT", "4012 cancel", 1);
  EXPECT_EQ(ixoSetSaveOption(0), 2);
  EXPECT_EQ(CompressType, 3) << "in memory";
  EXPECT_EQ(ixoGetSubformat(0), 0) << "the file still says 0";
}

}  // namespace
