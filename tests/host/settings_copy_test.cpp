// ixohost and the family's shared settings file: every command but options
// works on a private copy, so the shared file comes out of every command
// byte for byte as it went in, even when writing fails half-way (a process
// file-size limit stands for a full disk), and the copy never outlives the
// command. The settings still take effect: the reading mode, --compress and
// the compression chosen in the shared file. Files are judged by libtiff.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

namespace {

std::string BuildDir() {
  const char *dir = getenv("IXO_BUILD_DIR");
  return dir ? dir : ".";
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Sixty other plug-ins' sections around ours, with CRLF lines and a comment,
// as a real shared file has them. The shared choice is LZW, and extended
// reading is off in the file itself.
std::string SharedSettings() {
  std::string text = "; settings of the plug-in family\r\n";
  for (int i = 0; i < 60; ++i) {
    if (i == 30) text += "[TIFF]\r\nCompressType=2\r\nExtendedRead=0\r\n\r\n[JPEG]\r\nQFACTOR=60\r\n\r\n";
    text += "[Plugin" + std::to_string(i) + "]\r\nPath=C:\\IXO\\plugin" + std::to_string(i) +
            ".dll\r\nOption=" + std::to_string(i * 7) + "\r\n\r\n";
  }
  return text;
}

uint16_t CompressionOf(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFClose(tif);
  return compression;
}

struct Outcome {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that stopped it
  std::string out, err;
};

class HostSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ixohost-settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/system").c_str(), 0700), 0);
    settings_ = dir_ + "/shared.ini";
    std::ofstream(settings_, std::ios::binary) << SharedSettings();
    // A colour picture uncompressed and in LZW (which only extended reading
    // takes), a bilevel page, and BMP files to save.
    std::string d = dir_ + "/";
    ASSERT_EQ(Shell("convert -size 40x30 gradient:navy-orange -depth 8 -compress none " + d +
                    "rgb.tif && tiffcp -c lzw " + d + "rgb.tif " + d + "lzw.tif && " +
                    "convert -size 64x20 pattern:checkerboard -monochrome -compress none " + d +
                    "page.tif && convert " + d + "rgb.tif bmp3:" + d + "rgb.bmp && " +
                    "convert " + d + "page.tif -type bilevel bmp3:" + d + "page.bmp && " +
                    "convert -size 40x30 gradient: -depth 8 -type palette -compress none bmp3:" + d +
                    "alpha.bmp && convert " + d + "rgb.tif -alpha on -channel A -evaluate set 50% " +
                    "-depth 8 " + d + "rgba.tif"),
              0);
  }
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf " + dir_);
  }
  static int Shell(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()); }

  // Starts ixohost in dir_ with the arguments, under a file-size limit when
  // limit is not 0; extra holds NAME=VALUE settings of its environment. Its
  // output goes to pipes, which the limit does not reach (and which hold
  // the little the host says).
  pid_t Start(const std::vector<std::string> &args, rlim_t limit = 0,
              const std::vector<std::string> &extra = {}) {
    std::string host = BuildDir() + "/ixohost";
    if (pipe(out_) != 0 || pipe(err_) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out_[1], 1);
      dup2(err_[1], 2);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      setenv("TMPDIR", tmp_.c_str(), 1);
      setenv("IXO_SYSTEM_DIR", (dir_ + "/system").c_str(), 1);
      for (const std::string &e : extra) putenv(strdup(e.c_str()));
      if (limit) {
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      std::vector<char *> argv{strdup(host.c_str())};
      for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
      argv.push_back(nullptr);
      execv(host.c_str(), argv.data());
      _exit(127);
    }
    close(out_[1]);
    close(err_[1]);
    return pid;
  }
  static std::string Drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, (size_t)n);
    close(fd);
    return text;
  }
  Outcome Wait(pid_t pid) {
    Outcome o;
    o.out = Drain(out_[0]);
    o.err = Drain(err_[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.exited = WIFEXITED(status);
    o.status = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return o;
  }
  Outcome Run(const std::vector<std::string> &args, rlim_t limit = 0,
              const std::vector<std::string> &extra = {}) {
    return Wait(Start(args, limit, extra));
  }
  // Every command names the shared file.
  Outcome RunShared(std::vector<std::string> args, rlim_t limit = 0) {
    args.insert(args.begin(), {"--settings", settings_});
    return Run(args, limit);
  }
  void ExpectSharedUntouched() {
    EXPECT_EQ(ReadFile(settings_), SharedSettings()) << "the shared settings file changed";
    EXPECT_TRUE(Entries(tmp_).empty()) << "left in the temporary folder: " << Entries(tmp_)[0];
  }

  std::string dir_, tmp_, settings_;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
};

// Every command that reads or saves, with the file-size limits at which a
// rewrite of the shared file used to keep only its first sections.
struct CommandCase {
  const char *name;
  std::vector<std::string> args;
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class EveryCommand : public HostSettings, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EveryCommand, LeavesTheSharedFileAsItWasWhenWritesFail) {
  for (rlim_t limit : {64, 200, 1000}) {
    Outcome o = RunShared(GetParam().args, limit);
    EXPECT_TRUE(o.exited) << "limit " << limit << ": stopped by signal " << o.status;
    EXPECT_EQ(o.status, 1) << "limit " << limit << ": " << o.err;
    EXPECT_NE(o.err.find("settings"), std::string::npos) << o.err;
    ExpectSharedUntouched();
  }
}

TEST_P(EveryCommand, SucceedsAndLeavesTheSharedFileAsItWas) {
  Outcome o = RunShared(GetParam().args);
  EXPECT_TRUE(o.exited && o.status == 0) << o.status << ": " << o.err;
  ExpectSharedUntouched();
}

const CommandCase kCommands[] = {
    {"cap", {"cap"}},
    {"info", {"info", "lzw.tif"}},
    {"info_baseline", {"--baseline", "info", "rgb.tif"}},
    {"pages", {"pages", "lzw.tif"}},
    {"decode", {"decode", "lzw.tif", "out.bmp"}},
    {"decode_alpha", {"decode", "rgba.tif", "out.bmp", "--alpha", "out-alpha.bmp"}},
    {"lines", {"lines", "rgb.tif", "out.bmp"}},
    {"encode", {"encode", "rgb.bmp", "out.tif"}},
    {"encode_g4", {"encode", "page.bmp", "out.tif", "--compress", "g4"}},
    {"encode_jpeg", {"encode", "rgb.bmp", "out.tif", "--compress", "jpeg", "--quality", "90"}},
    {"encode_alpha", {"encode", "rgb.bmp", "out.tif", "--alpha", "alpha.bmp"}},
    {"stream_decode", {"stream-decode", "page.tif", "out.raw"}},
    {"stream_encode", {"stream-encode", "page.bmp", "out.tif", "--subformat", "4"}},
};

INSTANTIATE_TEST_SUITE_P(Ixohost, EveryCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(HostSettings, TheCopyCarriesTheReadingModeWhateverTheSharedFileSays) {
  // The shared file has ExtendedRead=0: LZW is still read without
  // --baseline, and refused with it.
  Outcome o = RunShared({"info", "lzw.tif"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("width 40\n"), std::string::npos) << o.out;
  EXPECT_EQ(RunShared({"--baseline", "info", "lzw.tif"}).status, 1);
  ExpectSharedUntouched();
}

TEST_F(HostSettings, SavesWithTheCompressionOfTheCommandLineOrOfTheSharedFile) {
  EXPECT_EQ(RunShared({"encode", "page.bmp", "g4.tif", "--compress", "g4"}).status, 0);
  EXPECT_EQ(CompressionOf(dir_ + "/g4.tif"), COMPRESSION_CCITTFAX4);
  EXPECT_EQ(RunShared({"encode", "rgb.bmp", "jpeg.tif", "--compress", "jpeg"}).status, 0);
  EXPECT_EQ(CompressionOf(dir_ + "/jpeg.tif"), COMPRESSION_JPEG);
  // Without --compress: the shared file's choice, LZW; --compress of an
  // earlier command left nothing behind.
  EXPECT_EQ(RunShared({"encode", "rgb.bmp", "shared.tif"}).status, 0);
  EXPECT_EQ(CompressionOf(dir_ + "/shared.tif"), COMPRESSION_LZW);
  ExpectSharedUntouched();
}

// Compression, predictor and strip count of a saved file, as libtiff reads
// them, and whether libtiff decodes the same RGBA raster as from a reference.
struct SavedLayout {
  uint16_t compression = 0, predictor = 1;
  uint32_t strips = 0;
};

SavedLayout LayoutOf(const std::string &path) {
  SavedLayout layout;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return layout;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &layout.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &layout.predictor);
  layout.strips = TIFFNumberOfStrips(tif);
  TIFFClose(tif);
  return layout;
}

std::vector<uint32_t> RasterOf(const std::string &path) {
  std::vector<uint32_t> raster;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return raster;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  raster.resize((size_t)w * h);
  if (!TIFFReadRGBAImage(tif, w, h, raster.data(), 0)) raster.clear();
  TIFFClose(tif);
  return raster;
}

TEST_F(HostSettings, SavesWithExtendedWritingWhenTheCommandLineAsks) {
  // The shared file says nothing of ExtendedWrite: --compress deflate and
  // --extended-write turn it on in the copy alone.
  ASSERT_EQ(RunShared({"encode", "rgb.bmp", "plain.tif", "--compress", "none"}).status, 0);
  std::vector<uint32_t> reference = RasterOf(dir_ + "/plain.tif");
  ASSERT_FALSE(reference.empty());
  struct Case {
    std::vector<std::string> args;
    uint16_t compression;
  } cases[] = {
      {{"--compress", "deflate"}, COMPRESSION_ADOBE_DEFLATE},
      {{"--compress", "deflate", "--deflate-level", "12"}, COMPRESSION_ADOBE_DEFLATE},
      {{"--compress", "lzw", "--extended-write"}, COMPRESSION_LZW},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"encode", "rgb.bmp", "extended.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = RunShared(args);
    ASSERT_EQ(o.status, 0) << o.err;
    SavedLayout layout = LayoutOf(dir_ + "/extended.tif");
    EXPECT_EQ(layout.compression, c.compression) << args[4];
    EXPECT_EQ(layout.predictor, PREDICTOR_HORIZONTAL) << args[4];
    EXPECT_EQ(RasterOf(dir_ + "/extended.tif"), reference) << args[4];
  }
  // Without them the save is the Parts' one: one strip, no predictor.
  ASSERT_EQ(RunShared({"encode", "rgb.bmp", "lzw.tif", "--compress", "lzw"}).status, 0);
  SavedLayout plain = LayoutOf(dir_ + "/lzw.tif");
  EXPECT_EQ(plain.strips, 1u);
  EXPECT_EQ(plain.predictor, PREDICTOR_NONE);
  EXPECT_EQ(RunShared({"encode", "rgb.bmp", "bad.tif", "--compress", "deflate", "--deflate-level",
                       "13"})
                .status,
            1);
  ExpectSharedUntouched();
}

TEST_F(HostSettings, TheDefaultSettingsFileIsCopiedAndKept) {
  const std::string text = "[TIFF]\r\nCompressType=4\r\n[Other]\r\nKey=1\r\n";
  const std::string path = tmp_ + "/ixohost-settings.ini";
  std::ofstream(path, std::ios::binary) << text;
  Outcome o = Run({"encode", "page.bmp", "default.tif"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(CompressionOf(dir_ + "/default.tif"), COMPRESSION_CCITTFAX4);
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{"ixohost-settings.ini"});
}

TEST_F(HostSettings, AMissingSettingsFileIsAnEmptyOneAndStaysMissing) {
  const std::string missing = dir_ + "/none.ini";
  Outcome o = Run({"--settings", missing, "info", "lzw.tif"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(Exists(missing));
  o = Run({"--settings", missing, "encode", "page.bmp", "plain.tif"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(CompressionOf(dir_ + "/plain.tif"), COMPRESSION_NONE);
  EXPECT_FALSE(Exists(missing));
  EXPECT_TRUE(Entries(tmp_).empty());
}

TEST_F(HostSettings, ASettingsFileThatCannotBeReadStopsTheCommand) {
  Outcome o = Run({"--settings", dir_ + "/system", "encode", "page.bmp", "never.tif"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot read the settings file"), std::string::npos) << o.err;
  EXPECT_FALSE(Exists(dir_ + "/never.tif"));
  EXPECT_TRUE(Entries(tmp_).empty());
}

TEST_F(HostSettings, OptionsChangesTheSharedFileAndKeepsTheRestOfIt) {
  Outcome o = Run({"--settings", settings_, "options"}, 0, {"IXO_DIALOG_SCRIPT=4013,ok"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::string expected = SharedSettings();
  expected.replace(expected.find("CompressType=2"), 14, "CompressType=4");
  EXPECT_EQ(ReadFile(settings_), expected);
  EXPECT_TRUE(Entries(tmp_).empty());
}

TEST_F(HostSettings, TheCopyIsRemovedWhenTheCommandIsStopped) {
  // The input is a pipe no one writes: the command waits with its copy made.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.bmp").c_str(), 0600), 0);
  for (int stop : {SIGTERM, SIGINT}) {
    pid_t pid = Start({"--settings", settings_, "encode", "pipe.bmp", "never.tif"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && Entries(tmp_).empty(); ++i) usleep(10000);
    EXPECT_FALSE(Entries(tmp_).empty()) << "no copy was made";
    kill(pid, stop);
    Outcome o = Wait(pid);
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.status, stop);
    ExpectSharedUntouched();
  }
}

}  // namespace
