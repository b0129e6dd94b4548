// Settings files: lookups as the Windows profile calls make them, and writes
// that change one line and keep the rest of the file as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#include <vector>

#include "layer_util.h"

namespace {

using layertest::ReadText;
using layertest::ScratchDir;
using layertest::WriteText;

// Runs the settings-file calls on real files in scratch folders and checks both what they return
// and the exact bytes they leave. The fixture writes this sample anew before each of its tests, so
// one test's edits do not reach the next. Expected files are made by editing a copy of the sample,
// so its blanks, quotes and mixed case matter. The tests without the fixture cover names and
// folders.
const char kSample[] =
    "; settings of the family\n"
    "[General]\n"
    "Name = plug-ins \n"
    "\n"
    "[tiff]\n"
    "  compresstype = 3\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Hex=0x1F\n"
    "Negative=-1\n"
    "Trailing=12abc\n"
    "Empty=\n"
    "NoEquals\n"
    "\n"
    "[JPEG]\n"
    "QFACTOR=75\n";

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("DEDIZO.INI");
    WriteText(path_, kSample);
  }
  // Looks up one value in the fixture's file and checks that the returned count is the text length
  // without its zero. The size must not exceed 256, the length of the local buffer.
  std::string Get(const char *section, const char *key, const char *fallback = "none",
                  DWORD size = 256) {
    char out[256];
    DWORD n = GetPrivateProfileStringA(section, key, fallback, out, size, path_.c_str());
    EXPECT_EQ(n, strlen(out));
    return out;
  }
  ScratchDir dir_;
  std::string path_;
};

TEST_F(Profile, LookupsIgnoreCaseAndBlanksAndStripOnePairOfQuotes) {
  EXPECT_EQ(Get("TIFF", "CompressType"), "3");
  EXPECT_EQ(Get(" Tiff ", "COMPRESSTYPE "), "3");
  EXPECT_EQ(Get("general", "name"), "plug-ins");
  EXPECT_EQ(Get("TIFF", "Quoted"), "  spaced  ");
  EXPECT_EQ(Get("TIFF", "Single"), "x");
  EXPECT_EQ(Get("TIFF", "Empty"), "");
  EXPECT_EQ(Get("JPEG", "CompressType"), "none");  // keys belong to their section
  // A line without an equals sign is not a key, so the default comes back, whereas "Empty=" is
  // found with an empty value.
  EXPECT_EQ(Get("TIFF", "NoEquals"), "none");
  EXPECT_EQ(Get("Missing", "Key", "fallback  "), "fallback");  // the default loses trailing blanks
  EXPECT_EQ(Get("TIFF", "Missing", nullptr), "");
}

TEST_F(Profile, MissingFileGivesTheDefault) {
  char out[16];
  std::string missing = dir_.File("nothing.ini");
  EXPECT_EQ(GetPrivateProfileStringA("TIFF", "CompressType", "dflt", out, sizeof out,
                                     missing.c_str()),
            4u);
  EXPECT_STREQ(out, "dflt");
  EXPECT_EQ(GetPrivateProfileIntA("JPEG", "QFACTOR", 50, missing.c_str()), 50u);
}

TEST_F(Profile, ValueThatDoesNotFitIsCutToTheBuffer) {
  char out[5];
  EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "", out, sizeof out, path_.c_str()), 4u);
  EXPECT_STREQ(out, "plug");
  EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "", out, 0, path_.c_str()), 0u);
}

TEST_F(Profile, IntegersReadAsTheWindowsCallReadsThem) {
  // The default 77 comes back for a missing key and for an empty value, but text that does not
  // start with a number, such as Quoted, gives 0. Reading stops at the first character that does
  // not fit, so 12abc gives 12; 0x1F is read as hexadecimal, 31.
  struct Case {
    const char *key;
    UINT want;
  } cases[] = {
      {"CompressType", 3},  {"Hex", 31},      {"Negative", (UINT)-1}, {"Trailing", 12},
      {"Empty", 77},        {"Missing", 77},  {"Quoted", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GetPrivateProfileIntA("TIFF", c.key, 77, path_.c_str()), c.want) << c.key;
  EXPECT_EQ(GetPrivateProfileIntA("jpeg", "qfactor", 50, path_.c_str()), 75u);
}

TEST_F(Profile, SectionAndKeyListsEndInTwoZeros) {
  char out[256];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, path_.c_str());
  // The count takes in the zero after each name but not the final one: 8 + 5 + 5 = 18, so n + 1
  // covers both closing zeros. The expected string needs its length, 19, because its first zero
  // would otherwise end it.
  EXPECT_EQ(std::string(out, n + 1), std::string("General\0tiff\0JPEG\0\0", 19));
  n = GetPrivateProfileStringA("JPEG", nullptr, "", out, sizeof out, path_.c_str());
  EXPECT_EQ(std::string(out, n + 1), std::string("QFACTOR\0\0", 9));
  // A list that does not fit is cut and still ends in two zeros.
  n = GetPrivateProfileStringA(nullptr, nullptr, "", out, 6, path_.c_str());
  // The count is the size less 2, which leaves room for both zeros after "Gene".
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 6), std::string("Gene\0\0", 6));
}

TEST_F(Profile, WriteReplacesOnlyItsLineAndKeepsTheKeysSpelling) {
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "4", path_.c_str()));
  std::string want = kSample;
  // The file's spelling of the key wins over the caller's, but the indent and the blanks around
  // the equals sign are lost because the line is written anew.
  want.replace(want.find("  compresstype = 3"), strlen("  compresstype = 3"), "compresstype=4");
  EXPECT_EQ(ReadText(path_), want);
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 0, path_.c_str()), 4u);
}

TEST_F(Profile, NewKeyGoesAfterTheSectionsLastEntryAndNewSectionAtTheEnd) {
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Added", "yes", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Extra", "One", "1", path_.c_str()));
  std::string want = kSample;
  // The new entry goes before the blank line that closes the section, not after it.
  want.replace(want.find("Name = plug-ins \n"), strlen("Name = plug-ins \n"),
               "Name = plug-ins \nAdded=yes\n");
  want += "\n[Extra]\nOne=1\n";
  EXPECT_EQ(ReadText(path_), want);
}

TEST_F(Profile, NullValueRemovesTheKeyAndNullKeyTheSection) {
  ASSERT_TRUE(WritePrivateProfileStringA("JPEG", "QFACTOR", nullptr, path_.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("JPEG", "QFACTOR", 50, path_.c_str()), 50u);
  ASSERT_TRUE(WritePrivateProfileStringA("tiff", nullptr, nullptr, path_.c_str()));
  std::string want = kSample;
  size_t from = want.find("[tiff]"), to = want.find("[JPEG]");
  // A section runs from its header to the next one, so the blank line before [JPEG] goes too,
  // while the one before [tiff] stays.
  want.erase(from, to - from);
  want.replace(want.find("QFACTOR=75\n"), strlen("QFACTOR=75\n"), "");
  EXPECT_EQ(ReadText(path_), want);
  // Removing what is not there succeeds and changes nothing.
  EXPECT_TRUE(WritePrivateProfileStringA("Nowhere", "Key", nullptr, path_.c_str()));
  EXPECT_EQ(ReadText(path_), want);
}

TEST_F(Profile, FirstWriteCreatesTheFileAndCrLfFilesStayCrLf) {
  std::string fresh = dir_.File("new.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "2", fresh.c_str()));
  EXPECT_EQ(ReadText(fresh), "[TIFF]\nCompressType=2\n");

  std::string dos = dir_.File("dos.ini");
  WriteText(dos, "[TIFF]\r\nCompressType=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "6", dos.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("JPEG", "QFACTOR", "10", dos.c_str()));
  // Changed and added lines, the separating blank one included, take the line ending the file
  // already has.
  EXPECT_EQ(ReadText(dos), "[TIFF]\r\nCompressType=6\r\n\r\n[JPEG]\r\nQFACTOR=10\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 0, dos.c_str()), 6u);
}

// Files of this process may grow to at most `bytes` for one scope, as under a
// quota: writes beyond it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    // Only the soft limit drops; an ordinary process could not raise a lowered hard limit again.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is lifted first, so the old handler is not back while writes can still exceed it.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit saved_;
  void (*oldHandler_)(int);
};

// Lists a folder's names except those starting with a dot, which drops the entries for the folder
// itself and its parent. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderNames(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

// The family shares the file: a write that cannot be completed (here the
// file may not grow past 64 bytes, less than the new text) fails and leaves
// every section as it was, with nothing left beside it.
TEST_F(Profile, WriteCutShortFailsAndKeepsTheWholeFile) {
  {
    // The inner block ends the limit before the checks below. Changing a line, adding a section
    // and removing one must all fail; even the removal leaves too much text, since the sample up
    // to its compresstype line alone takes 79 bytes.
    FileSizeLimit limit(64);
    EXPECT_FALSE(WritePrivateProfileStringA("TIFF", "CompressType", "4", path_.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("Extra", "One", "1", path_.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("JPEG", nullptr, nullptr, path_.c_str()));
  }
  EXPECT_EQ(ReadText(path_), kSample);
  EXPECT_EQ(FolderNames(dir_.path()), std::vector<std::string>{"DEDIZO.INI"});
  // Without the limit the same write goes through.
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "4", path_.c_str()));
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 0, path_.c_str()), 4u);
  EXPECT_EQ(Get("General", "Name"), "plug-ins");
  EXPECT_EQ(FolderNames(dir_.path()), std::vector<std::string>{"DEDIZO.INI"});
}

// The file is replaced, not rewritten: it keeps its mode, and a settings
// file reached through a symbolic link is replaced where the link points.
TEST_F(Profile, ReplacedFileKeepsItsModeAndItsLink) {
  // With the common umask of 022 a new file would get 0644, so a replacement that did not take
  // over the mode would show.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  std::string link = dir_.File("link.ini");
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "6", link.c_str()));
  struct stat st;
  // lstat looks at the link itself; a new file renamed over the link would show up here as a
  // regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 0, path_.c_str()), 6u);
}

TEST(ProfileSystemFolder, BareNameIsTheFileInTheSystemFolderCreatedOnFirstWrite) {
  ScratchDir dir;
  std::string system = dir.File("sys/folder");
  layertest::ScopedEnv env("IXO_SYSTEM_DIR", system.c_str());
  // This read must come before the write: the default 9 shows there is no value yet.
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 9, "DEDIZO.INI"), 9u);
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "5", "DEDIZO.INI"));
  EXPECT_EQ(ReadText(system + "/DEDIZO.INI"), "[TIFF]\nCompressType=5\n");
  EXPECT_EQ(GetPrivateProfileIntA("TIFF", "CompressType", 9, "DEDIZO.INI"), 5u);
}

// A Windows-style path names the same file with its separators as folders.
TEST(ProfileSystemFolder, BackslashesSeparateFolders) {
  ScratchDir dir;
  // A backslash is an ordinary character in a Linux file name, so if it were not translated the
  // text would land in an oddly named file beside the folder, not in it.
  std::string windowsStyle = dir.path() + "\\DEDIZO.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("TIFF", "CompressType", "1", windowsStyle.c_str()));
  EXPECT_EQ(ReadText(dir.File("DEDIZO.INI")), "[TIFF]\nCompressType=1\n");
}

TEST(ProfileSystemFolder, WriteIntoAMissingFolderFails) {
  EXPECT_FALSE(WritePrivateProfileStringA("TIFF", "CompressType", "1",
                                          "/nonexistent-ixo-folder/DEDIZO.INI"));
}

}  // namespace
