// The system's profile calls on the same file and cases as the Linux layer's
// own tests, so that the layer's reading rules are checked against the
// system they stand in for.
#include "harness.h"

#include <string.h>

#include <string>

namespace {

// The mixed case, stray blanks, quotes and odd numbers are each looked up by a test below, and the
// order of the sections matters to the list test.
const char kSample[] =
    "; settings of the family\r\n"
    "[General]\r\n"
    "Name = plug-ins \r\n"
    "\r\n"
    "[tiff]\r\n"
    "  compresstype = 3\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Hex=0x1F\r\n"
    "Negative=-1\r\n"
    "Trailing=12abc\r\n"
    "Empty=\r\n"
    "\r\n"
    "[JPEG]\r\n"
    "QFACTOR=75\r\n";

// CREATE_ALWAYS drops whatever an earlier test left under this name, so each caller starts from
// the sample alone. The handle is closed before the profile calls open the file.
std::string SampleFile() {
  std::string path = ixotest::ScratchFolder() + "DEDIZO.INI";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(h, kSample, (DWORD)strlen(kSample), &written, nullptr);
  CloseHandle(h);
  return path;
}

// The default fallback "none" tells a missing key from one that is present but empty, which gives
// "".
std::string Get(const std::string &file, const char *section, const char *key,
                const char *fallback = "none") {
  char out[256];
  DWORD n = GetPrivateProfileStringA(section, key, fallback, out, sizeof out, file.c_str());
  return std::string(out, n);
}

}  // namespace

IXO_TEST(ProfileLookupsAsTheLayerMakesThem) {
  std::string file = SampleFile();
  CHECK_EQ(Get(file, "TIFF", "CompressType"), std::string("3"));
  CHECK_EQ(Get(file, "general", "name"), std::string("plug-ins"));
  CHECK_EQ(Get(file, "TIFF", "Quoted"), std::string("  spaced  "));
  CHECK_EQ(Get(file, "TIFF", "Single"), std::string("x"));
  CHECK_EQ(Get(file, "TIFF", "Empty"), std::string(""));
  CHECK_EQ(Get(file, "JPEG", "CompressType"), std::string("none"));
  CHECK_EQ(Get(file, "Missing", "Key", "fallback  "), std::string("fallback"));
  // Room for four characters and the closing zero, so "plug-ins" is cut to "plug".
  char cut[5];
  CHECK_EQ((long long)GetPrivateProfileStringA("General", "Name", "", cut, sizeof cut,
                                               file.c_str()),
           4LL);
  CHECK_EQ(std::string(cut), std::string("plug"));
}

IXO_TEST(ProfileIntegersAsTheLayerReadsThem) {
  std::string file = SampleFile();
  // The fallback passed is 77: an empty or missing value gives it, while text that does not start
  // with a number gives 0. "12abc" stops at the first letter.
  struct Case {
    const char *key;
    UINT want;
  } cases[] = {
      {"CompressType", 3}, {"Hex", 31},     {"Negative", (UINT)-1}, {"Trailing", 12},
      {"Empty", 77},       {"Missing", 77}, {"Quoted", 0},
  };
  for (const Case &c : cases) {
    UINT got = GetPrivateProfileIntA("TIFF", c.key, 77, file.c_str());
    if (got != c.want)
      ixotest::Fail(__FILE__, __LINE__,
                    std::string(c.key) + ": " + std::to_string(got) + " != " +
                        std::to_string(c.want));
  }
}

IXO_TEST(ProfileListsAsTheLayerGivesThem) {
  std::string file = SampleFile();
  char out[256];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, file.c_str());
  // The returned count, 18, leaves out the last zero, so n + 1 takes it in: 8 + 5 + 5 + 1 = 19.
  CHECK_EQ(std::string(out, n + 1), std::string("General\0tiff\0JPEG\0\0", 19));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", out, 6, file.c_str());
  CHECK_EQ((long long)n, 4LL);
  // Cut after size - 2 characters; the layer also writes the second zero
  // the documentation promises, which Wine leaves out.
  CHECK_EQ(std::string(out, 5), std::string("Gene\0", 5));
}
