// The system folder, drive types, the text helpers and message boxes.
#include <gtest/gtest.h>

#include <windows.h>

#include <limits.h>
#include <stdio.h>

#include <string>

#include "layer_util.h"

namespace {

using layertest::ScopedEnv;

// Calls the layer's functions directly and checks the return value as well as the text they leave,
// since a call can report one thing and write another. This helper does both for the system
// folder's path. Number formats are compared with the C library's snprintf; the other results are
// written out by hand.
std::string WindowsDirectory() {
  char out[MAX_PATH];
  UINT n = GetWindowsDirectoryA(out, sizeof out);
  EXPECT_EQ(n, strlen(out));
  return out;
}

TEST(SystemFolder, FromTheVariableElseUnderHome) {
  ScopedEnv env;
  env.Set("IXO_SYSTEM_DIR", "/opt/ixo/system/");
  EXPECT_EQ(WindowsDirectory(), "/opt/ixo/system");
  // An empty variable counts as unset, so the path is built from HOME, as it is for the null case
  // below.
  env.Set("IXO_SYSTEM_DIR", "");
  env.Set("HOME", "/home/someone");
  EXPECT_EQ(WindowsDirectory(), "/home/someone/.config/ixo");
  env.Set("IXO_SYSTEM_DIR", nullptr);
  EXPECT_EQ(WindowsDirectory(), "/home/someone/.config/ixo");
}

TEST(SystemFolder, TooSmallABufferGetsTheSizeItNeeds) {
  ScopedEnv env("IXO_SYSTEM_DIR", "/sys/dir");
  char out[8] = "intact";
  // The result tells the two outcomes apart: 9 is not below the size 8, so nothing was copied,
  // while with 9 bytes the result 8 is the length of the copied path.
  EXPECT_EQ(GetWindowsDirectoryA(out, sizeof out), 9u);  // 8 characters and the zero
  EXPECT_STREQ(out, "intact");
  char fits[9];
  EXPECT_EQ(GetWindowsDirectoryA(fits, sizeof fits), 8u);
  EXPECT_STREQ(fits, "/sys/dir");
}

TEST(DriveTypes, NoDriveIsACdRom) {
  for (const char *root : {"/", "/tmp/", "C:\\", "D:\\", "/no/such/folder", "/ho"}) {
    UINT type = GetDriveTypeA(root);
    // For the Windows-style roots only this much is required; which other type they get is left
    // open.
    EXPECT_NE(type, (UINT)DRIVE_CDROM) << root;
  }
  EXPECT_EQ(GetDriveTypeA("/"), (UINT)DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA(nullptr), (UINT)DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("/no/such/folder"), (UINT)DRIVE_NO_ROOT_DIR);
}

TEST(TextHelpers, CopyConcatenateMeasure) {
  char buffer[16];
  EXPECT_EQ(lstrcpyA(buffer, "C:\\APPS\\"), buffer);
  EXPECT_EQ(lstrcatA(buffer, "DEDIZO"), buffer);
  EXPECT_STREQ(buffer, "C:\\APPS\\DEDIZO");
  EXPECT_EQ(lstrlenA(buffer), 14);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcatA(buffer, nullptr), nullptr);
  // lstrcpyn copies at most size - 1 characters and always ends in a zero.
  EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  lstrcpynA(buffer, "ab", 10);
  EXPECT_STREQ(buffer, "ab");
  lstrcpynA(buffer, "xyz", 1);
  EXPECT_STREQ(buffer, "");
  // The call before left a zero here, so a mark is needed to show that size 0 writes nothing, not
  // even the closing zero.
  buffer[0] = 'q';
  lstrcpynA(buffer, "xyz", 0);
  EXPECT_EQ(buffer[0], 'q');
}

// wsprintf against the C library's printf for the conversions both spell
// the same way.
struct FormatCase {
  const char *format;
  int value;
};

class FormatsLikePrintf : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatsLikePrintf, Number) {
  char want[64], got[64];
  snprintf(want, sizeof want, GetParam().format, GetParam().value);
  EXPECT_EQ(wsprintfA(got, GetParam().format, GetParam().value), (int)strlen(want));
  EXPECT_STREQ(got, want) << GetParam().format;
}

// Each format must use exactly one int, the only argument passed. The closing bar makes padding on
// the right visible, as in "42   |", and INT_MIN is there because its negation does not fit an
// int.
INSTANTIATE_TEST_SUITE_P(
    Layer, FormatsLikePrintf,
    ::testing::Values(FormatCase{"%d", 0}, FormatCase{"%d", 5}, FormatCase{"%d", -13},
                      FormatCase{"%d", INT_MIN}, FormatCase{"%d", INT_MAX},
                      FormatCase{"%i", 16387}, FormatCase{"%u", -1}, FormatCase{"%x", 0xBEEF},
                      FormatCase{"%X", 0xBEEF}, FormatCase{"%#x", 255}, FormatCase{"%5d|", 42},
                      FormatCase{"%-5d|", 42}, FormatCase{"%05d", -42}, FormatCase{"%.3d", 7},
                      FormatCase{"%+d", 3}, FormatCase{"% d", 3}, FormatCase{"[%c]", 'Q'},
                      FormatCase{"100%% %d", 1}));

TEST(TextHelpers, WsprintfStringsLongSizesAndTheOutputLimit) {
  char out[2048];
  EXPECT_EQ(wsprintfA(out, "%s=%ld", "CompressType", (LONG)4), 14);
  EXPECT_STREQ(out, "CompressType=4");
  wsprintfA(out, "[%6s][%-6s][%.2s]", "ab", "ab", "abcdef");
  EXPECT_STREQ(out, "[    ab][ab    ][ab]");
  wsprintfA(out, "%s", (const char *)nullptr);
  EXPECT_STREQ(out, "(null)");
  std::string longText(1500, 'z');
  // The limit counts characters without the zero, so a caller's buffer needs 1025 bytes for the
  // longest output.
  EXPECT_EQ(wsprintfA(out, "%s", longText.c_str()), 1024);
  EXPECT_EQ(strlen(out), 1024u);
  // The unknown conversion takes no argument either, so the 5 goes to %d.
  EXPECT_EQ(wsprintfA(out, "%q %d", 5), 4);  // an unknown conversion stays as written
  EXPECT_STREQ(out, "%q 5");
}

TEST(MessageBoxes, OneLineOnStandardErrorAndOk) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(GetActiveWindow(), "Insufficient memory!", "File I/O DLL", 0x830), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "two\nlines", "caption", 0), IDOK);
  EXPECT_TRUE(MessageBeep(0));
  std::string err = testing::internal::GetCapturedStderr();
  // A null caption becomes "Error", a line break in the text becomes a blank so that each box
  // stays one line, and MessageBeep adds nothing. The answer is IDOK even when the box offers
  // Cancel.
  EXPECT_EQ(err, "File I/O DLL: Insufficient memory!\nError: text\ncaption: two lines\n");
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
