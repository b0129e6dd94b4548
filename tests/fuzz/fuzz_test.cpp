// Damaged files through every read path. Seed files of every kind the module
// reads (and LZW, which it refuses) are made at run time by Pillow,
// ImageMagick and tiffcp; each is damaged in a fixed, reproducible set of
// ways, and every damaged file goes through all read exports with stores of
// exactly the size the header export reports, so the sanitizer build sees any
// access past them. Each file must come back from every export, within a
// time limit, with a documented result and, where it failed, a reason.
// Files that once broke the module stay in regressions/ and run here too.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "codec_binding.h"
#include "interface/module.h"
#include "mutations.h"
#include "ridoru32.h"

namespace {

// Seconds one damaged file may take through all paths, sanitizers included.
const unsigned kSecondsPerFile = 20;
const uint32_t kRandomSeed = 20261222;

std::string &Scratch() {
  static std::string dir = [] {
    // Memory-backed where there is such a folder: appending a page flushes
    // the file to its disk.
    char shm[] = "/dev/shm/ixo-fuzz-XXXXXX";
    char tmp[] = "/tmp/ixo-fuzz-XXXXXX";
    const char *made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// The file at hand, for the report of a file that does not come back.
char currentName[512];

void OnAlarm(int) {
  const char text[] = "\nfuzz: no return within the time limit on ";
  ssize_t ignored = write(2, text, sizeof text - 1);
  ignored = write(2, currentName, strlen(currentName));
  ignored = write(2, "\n", 1);
  (void)ignored;
  abort();
}

const std::string &SeedDir() {
  static std::string dir = [] {
    std::string folder = Scratch() + "/seeds";
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/fuzz/make_seeds.py";
    mkdir(folder.c_str(), 0700);
    if (system(("/usr/bin/python3 " + script + " " + folder).c_str()) != 0) {
      fprintf(stderr, "fuzz: the seed files could not be made\n");
    }
    return folder;
  }();
  return dir;
}

class FuzzEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    signal(SIGALRM, OnAlarm);
    // Appended pages are written uncompressed.
    std::string ini = Scratch() + "/DEDIZO.INI";
    std::ofstream(ini) << "[TIFF]\r\nCompressType=0\r\n";
    ixoSetDedizoIniPath(ini.c_str());
  }
  // The scratch folder is in memory; it stays only to show a failure.
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Failed()) {
      if (system(("rm -rf " + Scratch()).c_str()) != 0) fprintf(stderr, "fuzz: scratch kept\n");
    }
  }
};
const ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new FuzzEnvironment);

// Drives one file's bytes; every violation becomes a test failure naming the
// file, and the bytes are kept where the failure message says.
void DriveChecked(const std::string &name, const std::vector<uint8_t> &bytes) {
  snprintf(currentName, sizeof currentName, "%s (bytes in %s/work/input.tif)", name.c_str(),
           Scratch().c_str());
  FuzzOptions options;
  options.scratch = Scratch() + "/work";
  // Images of up to a megabyte are read whole; larger ones are offered a
  // small store, which is refused at once. A read walks every row of the
  // height, so a taller store would only make a damaged height slow.
  options.maxStoreBytes = 1 << 20;
  // Each appended page is flushed to its disk; on a disk rather than in
  // memory only every eighth file gets one, or the suite would take minutes.
  static int32_t files = 0;
  bool inMemory = Scratch().compare(0, 9, "/dev/shm/") == 0;
  options.appendPage = inMemory || files++ % 8 == 0;
  mkdir(options.scratch.c_str(), 0700);
  std::vector<FuzzViolation> found;
  alarm(kSecondsPerFile);
  DriveAllPaths(bytes.data(), bytes.size(), options, &found);
  alarm(0);
  if (found.empty()) return;
  static int kept = 0;
  std::string keep = Scratch() + "/failed-" + std::to_string(++kept) + ".tif";
  WriteAll(keep, bytes);
  for (const FuzzViolation &v : found) {
    ADD_FAILURE() << name << ": " << v.path << ": " << v.what << " (file kept as " << keep << ")";
  }
}

const char *const kSeeds[] = {
    // Bilevel: plain, PackBits, every CCITT coding.
    "bw.tif", "bw-packbits.tif", "bw-g3.tif", "bw-g3-2d.tif", "bw-g3-fill.tif", "bw-g4.tif",
    "bw-g4-strips.tif", "bw-mh.tif", "bw-mh-strips.tif", "bw-g4-be.tif",
    // Grey and palette.
    "grey8.tif", "grey8-packbits.tif", "grey8-jpeg.tif", "grey8-lzw.tif", "grey8-strips-be.tif",
    "palette8.tif", "palette8-be.tif", "grey4.tif", "palette4.tif", "grey16.tif", "grey16-be.tif",
    // Colour.
    "rgb24.tif", "rgb24-packbits.tif", "rgb24-jpeg.tif", "rgb24-jpeg-strips.tif",
    "rgb24-jpeg-rgb.tif", "rgb24-planar.tif", "rgb24-be.tif", "rgb24-lzw.tif", "rgb48.tif",
    "rgb48-be.tif", "rgb48-planar.tif", "rgba32.tif", "rgba32-packbits.tif",
    "rgba32-planar-be.tif", "ycbcr.tif", "ycbcr-packbits.tif",
    // Pages, planes, SHORT strip positions.
    "multi.tif", "multi-be.tif", "planes4x1-be.tif", "short2.tif"};

class Damaged : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { ASSERT_TRUE(BindCodecsForTest()) << "the codec libraries are not bound"; }
};

TEST_P(Damaged, EveryPathReturnsWithinBounds) {
  std::string name = GetParam();
  std::vector<uint8_t> seed = ReadAll(SeedDir() + "/" + name);
  ASSERT_GE(seed.size(), 8u) << name << " was not made";
  // The undamaged file first: it reads, unless it is LZW, which is refused.
  {
    int fd = open((SeedDir() + "/" + name).c_str(), O_RDONLY);
    ImageInfo info = ImageInfo();
    int32_t header = ixoReadHeader(fd, &info, 0);
    close(fd);
    if (name.find("lzw") != std::string::npos) EXPECT_EQ(header, 0) << name;
    else EXPECT_NE(header, 0) << name << " ErrorCode " << ErrorCode;
  }
  DriveChecked(name, seed);
  uint32_t hash = kRandomSeed;
  for (char c : name) hash = hash * 31 + (uint8_t)c;
  // IXO_FUZZ_ROUNDS asks for more rounds of drawn damage, each from its own
  // seed, for a longer search than the minute the suite allows.
  const char *rounds = getenv("IXO_FUZZ_ROUNDS");
  int32_t count = rounds ? atoi(rounds) : 1;
  for (int32_t round = 0; round < count; ++round) {
    for (const Mutant &mutant : MutantsOf(seed, hash + (uint32_t)round, round == 0)) {
      DriveChecked(name + " round " + std::to_string(round) + " " + mutant.name, mutant.bytes);
    }
  }
}

// The same damage with extended reading switched on, over the files only it
// takes: LZW and Deflate streams, tiles pointing anywhere, BigTIFF arrays.
const char *const kExtendedSeeds[] = {
    "ext-grey8-lzw2.tif",        "ext-rgb24-zip2-be.tif",      "ext-rgb24-tiles.tif",
    "ext-rgb24-tiles-lzw.tif",   "ext-rgb24-tiles-jpeg.tif",   "ext-grey8-tiles-zip.tif",
    "ext-bw-tiles-g4.tif",       "ext-rgba32-planar-lzw.tif",  "ext-rgb24-big.tif",
    "ext-rgb24-jpeg-rgb-tiles.tif", "ext-cmyk.tif",            "ext-grey-alpha.tif"};

class ExtendedDamaged : public Damaged {
 protected:
  void SetUp() override {
    Damaged::SetUp();
    std::string ini = Scratch() + "/extended.ini";
    std::string text = "[TIFF]\nExtendedRead=1\n";
    WriteAll(ini, std::vector<uint8_t>(text.begin(), text.end()));
    ixoSetDedizoIniPath(ini.c_str());
  }
  void TearDown() override { ixoSetDedizoIniPath(""); }
};

TEST_P(ExtendedDamaged, EveryPathReturnsWithinBounds) {
  std::string name = GetParam();
  std::vector<uint8_t> seed = ReadAll(SeedDir() + "/" + name);
  ASSERT_GE(seed.size(), 8u) << name << " was not made";
  int fd = open((SeedDir() + "/" + name).c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  EXPECT_NE(ixoReadHeader(fd, &info, 0), 0) << name << " ErrorCode " << ErrorCode;
  close(fd);
  uint32_t hash = kRandomSeed;
  for (char c : name) hash = hash * 31 + (uint8_t)c;
  DriveChecked(name, seed);
  for (const Mutant &mutant : MutantsOf(seed, hash, true)) {
    DriveChecked(name + " " + mutant.name, mutant.bytes);
  }
}

// A tile size stored as another type (a RATIONAL, a DOUBLE, a LONG8 in a
// classic file) is no size: taken as the number its first bytes hold it
// claimed tiles of gigabytes, and a 1 KB file cost 1.7 GB and seconds. The
// header refuses the file, and a pixel read after that refusal never takes
// the tiles for strips nor allocates by the false size.
TEST_F(ExtendedDamaged, TileSizeOfAnotherTypeIsNoSize) {
  std::vector<uint8_t> seed = ReadAll(SeedDir() + "/ext-rgb24-tiles-jpeg.tif");
  ASSERT_GE(seed.size(), 8u);
  for (uint16_t tag : {322, 323}) {
    for (uint32_t type : {5u, 12u, 16u}) {
      std::vector<uint8_t> file = seed;
      ASSERT_TRUE(SetEntryField(file, tag, kEntryType, type));
      std::string path = Scratch() + "/tile-size-type.tif";
      WriteAll(path, file);
      int fd = open(path.c_str(), O_RDONLY);
      auto start = std::chrono::steady_clock::now();
      ImageInfo info = ImageInfo();
      EXPECT_EQ(ixoReadHeader(fd, &info, 0), 0) << tag << " type " << type;
      const size_t size = 64 * 64 * 3 + 40;
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
      PixelStore store = {(int32_t)size, kStoreMemoryHandle, (uintptr_t)block};
      EXPECT_EQ(ixoReadDIBImg(fd, &store, 40), 0) << tag << " type " << type;
      GlobalFree(block);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 0.5) << tag << " type " << type;
      close(fd);
    }
  }
}

// A seed's file name, without its ending, as a test name.
std::string SeedName(const ::testing::TestParamInfo<const char *> &info) {
  std::string n = info.param;
  n = n.substr(0, n.size() - 4);
  for (char &c : n) {
    if (!isalnum((unsigned char)c)) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Extended, ExtendedDamaged, ::testing::ValuesIn(kExtendedSeeds), SeedName);
INSTANTIATE_TEST_SUITE_P(Seeds, Damaged, ::testing::ValuesIn(kSeeds), SeedName);

// Reads one file's first image into a movable block sized as its header says;
// the pixel export's result, or -1 when the header is refused.
int32_t ReadIntoBlock(const std::vector<uint8_t> &bytes, const std::string &name) {
  std::string path = Scratch() + "/" + name;
  WriteAll(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  int32_t header = ixoReadHeader(fd, &info, 0);
  int32_t result = -1;
  if (header != 0 && info.lineBytes > 0 && info.height > 0) {
    size_t size = (size_t)info.lineBytes * info.height + 40;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    PixelStore store = {(int32_t)size, kStoreMemoryHandle, (uintptr_t)block};
    result = ixoReadDIBImg(fd, &store, 40);
    GlobalFree(block);
  }
  close(fd);
  return result;
}

// Every undamaged seed but the LZW ones reads whole, so the damaged ones
// start from files that reach the pixel paths.
TEST(FuzzSeeds, UndamagedSeedsRead) {
  ASSERT_TRUE(BindCodecsForTest());
  for (const char *name : kSeeds) {
    int32_t result = ReadIntoBlock(ReadAll(SeedDir() + "/" + name), "seed.tif");
    if (strstr(name, "lzw")) {
      EXPECT_EQ(result, -1) << name;
    } else if (strstr(name, "jpeg-rgb")) {
      // JPEG of RGB samples is not read; the refusal is a damaged path too.
      EXPECT_EQ(result, 0) << name;
      EXPECT_EQ(ErrorCode, 7) << name;
    } else {
      EXPECT_EQ(result, 1) << name << " ErrorCode " << ErrorCode << " LastError " << LastError;
    }
  }
}

// The pixels of a file read into a movable block, empty when it is refused.
std::vector<uint8_t> ReadPixels(const std::vector<uint8_t> &bytes, const std::string &name) {
  std::string path = Scratch() + "/" + name;
  WriteAll(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  std::vector<uint8_t> pixels;
  if (ixoReadHeader(fd, &info, 0) != 0 && info.lineBytes > 0 && info.height > 0) {
    size_t size = (size_t)info.lineBytes * info.height + 40;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    PixelStore store = {(int32_t)size, kStoreMemoryHandle, (uintptr_t)block};
    if (ixoReadDIBImg(fd, &store, 40) == 1) {
      const uint8_t *bits = static_cast<const uint8_t *>(GlobalLock(block));
      pixels.assign(bits, bits + size);
      GlobalUnlock(block);
    }
    GlobalFree(block);
  }
  close(fd);
  return pixels;
}

// A StripOffsets count beyond 16 bits (0xFFFFFFFF holds -1 in the 16-bit
// strip count) made the JPEG reader decode no strip and report success with
// an empty DIB. The strips the image's rows need are decoded, whatever more
// the count claims, so the read gives the undamaged file's picture.
TEST(FuzzRegressions, JpegStripCountBeyond16Bits) {
  ASSERT_TRUE(BindCodecsForTest());
  std::vector<uint8_t> sound = ReadAll(SeedDir() + "/grey8-jpeg.tif");
  std::vector<uint8_t> expected = ReadPixels(sound, "jpeg-sound.tif");
  ASSERT_FALSE(expected.empty());
  for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x8001u}) {
    std::vector<uint8_t> file = sound;
    ASSERT_TRUE(SetEntryField(file, 273, kEntryCount, count));
    EXPECT_EQ(ReadPixels(file, "jpeg-count.tif"), expected) << count;
  }
}

// A fax image that claims two million one-row strips, its StripOffsets
// array past the end of a small file: once the entries the file holds are
// used up the walk ends, instead of a failed lookup (a system call) per
// strip the count names.
TEST(FuzzRegressions, StripCountBeyondTheFileCostsNothing) {
  ASSERT_TRUE(BindCodecsForTest());
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint32_t strips = 2000000;
  struct Field {
    uint16_t tag, type;
    uint32_t count, value;
  } fields[] = {{256, 3, 1, 19},     {257, 4, 1, strips}, {259, 3, 1, 3},
                {262, 3, 1, 0},      {273, 4, strips, 4000}, {278, 3, 1, 1},
                {279, 4, strips, 4050}};
  auto put = [&file](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back((uint8_t)(v >> (8 * i)));
  };
  put(sizeof fields / sizeof fields[0], 2);
  for (const Field &f : fields) {
    put(f.tag, 2);
    put(f.type, 2);
    put(f.count, 4);
    put(f.value, 4);
  }
  put(0, 4);
  file.resize(4096, 0);
  std::string path = Scratch() + "/many-strips.tif";
  WriteAll(path, file);
  int fd = open(path.c_str(), O_RDONLY);
  int32_t rows = 0;
  auto started = std::chrono::steady_clock::now();
  int32_t result = ixoDecodeImg(fd, 0, 0,
                                [](const uint8_t *, intptr_t counter, int32_t, int32_t) {
                                  ++*reinterpret_cast<int32_t *>(counter);
                                  return 0;
                                },
                                (intptr_t)&rows, 0);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  close(fd);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ErrorCode, 1);
  EXPECT_EQ(LastError, 4);
  EXPECT_LT(seconds, 1.0);
}

// Files that once made an export crash, hang or touch memory it did not own.
TEST(FuzzRegressions, EveryKeptFileRunsClean) {
  ASSERT_TRUE(BindCodecsForTest());
  const char *source = getenv("IXO_SOURCE_DIR");
  std::string folder = std::string(source ? source : ".") + "/tests/fuzz/regressions";
  DIR *dir = opendir(folder.c_str());
  if (!dir) GTEST_SKIP() << "no regressions folder";
  std::vector<std::string> names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0) names.push_back(name);
  }
  closedir(dir);
  for (const std::string &name : names) DriveChecked(name, ReadAll(folder + "/" + name));
}

}  // namespace
