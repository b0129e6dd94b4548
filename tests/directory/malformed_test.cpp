// Malformed files: checkit_tiff's collection of broken TIFFs (when the
// package is there), every truncation of a real file, and corrupted
// directories. Each read ends with a result and the error values its failure
// names, and never reads outside what it holds (run it in the sanitizer
// build).
#include <gtest/gtest.h>

#include <random>

#include "reader/directory.h"
#include "tiff_fixture.h"

using namespace fixture;

namespace {

const char kCheckit[] = "/usr/share/checkit_tiff";

struct CheckitCase {
  const char *file;
  int32_t accepted;
  int32_t errorCode;  // when refused
  int32_t pages;
};

class Checkit : public ::testing::TestWithParam<CheckitCase> {};

TEST_P(Checkit, EndsAsExpected) {
  const CheckitCase &c = GetParam();
  std::string path = std::string(kCheckit) + "/" + c.file;
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  ReadOnlyFile file(path);
  ErrorCode = 99;
  {
    IoScope io;
    EXPECT_EQ(ReadTiffDir(file.fd, 1, 0, 0), c.accepted);
  }
  if (!c.accepted) {
    EXPECT_EQ(ErrorCode, c.errorCode);
  }
  if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
  EXPECT_EQ(ixoGetImgCount(file.fd), c.pages);
  ImageInfo info;
  EXPECT_EQ(ixoReadHeaderM(file.fd, &info, 0, 0) > 0, c.accepted == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Checkit,
    ::testing::Values(
        // The directory names more entries than the file holds.
        CheckitCase{"tiffs_should_fail/minimal_IFD_incomplete.tif", 0, 1, 0},
        CheckitCase{"tiffs_should_fail/minimal_IFD_points_outside_filesize.tif", 0, 1, 0},
        CheckitCase{"tiffs_should_fail/minimal_IFD_65355_tags.tif", 0, 1, 2},
        CheckitCase{"tiffs_should_fail/minimal_tag_points_outside_filesize.tif", 0, 1, 1},
        CheckitCase{"tiffs_should_fail/minimal_without_IFD.tif", 0, 1, 0},
        // Directories without strips.
        CheckitCase{"tiffs_should_fail/minimal_IFD_count_is_zero.tiff", 0, 4, 1},
        CheckitCase{"tiffs_should_fail/minimal_empty_IFD.tif", 0, 4, 1},
        CheckitCase{"tiffs_should_fail/minimal_IFD_65355_zeroedtags.tif", 0, 4, 1},
        // A directory that links to itself is one page.
        CheckitCase{"tiffs_should_fail/minimal_IFD_with_endless_loop.tif", 1, 0, 1},
        // Faults of form that the reader does not look at.
        CheckitCase{"tiffs_should_fail/minimal_tag_is_doubled.tif", 1, 0, 1},
        CheckitCase{"tiffs_should_fail/minimal_tag_with_count_2M.tif", 1, 0, 1},
        CheckitCase{"tiffs_should_fail/minimal_invalid_type_imagewidth.tif", 1, 0, 1},
        CheckitCase{"tiffs_should_pass/minimal_valid.tiff", 1, 0, 1},
        CheckitCase{"tiffs_should_pass/minimal_valid_multiple_stripoffsets.tif", 1, 0, 1},
        CheckitCase{"tiffs_should_pass/minimal_valid_16bit.tiff", 1, 0, 1},
        // Tiles are not read: the image type is refused.
        CheckitCase{"tiffs_should_pass/minimal_valid_tiled.tiff", 0, 7, 1}));

// A real file cut at every length: each read fails or succeeds cleanly, and
// the pages counted never grow as the file shrinks.
TEST(Truncated, EveryLength) {
  TempDir dir;
  std::string source = dir.File("src.tif");
  std::string command = std::string(kConvert) +
                        " -size 9x7 gradient:red-blue -colors 20 -type Palette " + dir.File("a.tif") +
                        " && tiffcp -B -r 2 " + dir.File("a.tif") + " " + dir.File("a.tif") + " " +
                        source;
  if (!fixture::Run(command)) GTEST_SKIP() << "tools failed";
  FILE *in = fopen(source.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  Bytes whole;
  for (int c; (c = fgetc(in)) != EOF;) whole.push_back((uint8_t)c);
  fclose(in);
  std::string cut = dir.File("cut.tif");
  int32_t previous = 2;
  for (size_t length = whole.size() + 1; length-- > 0;) {
    WriteFile(cut, Bytes(whole.begin(), whole.begin() + (long)length));
    ReadOnlyFile file(cut);
    ImageInfo info;
    int32_t header = ixoReadHeader(file.fd, &info, 1);
    if (header) {
      DeleteObject(info.palette);
    } else {
      EXPECT_TRUE(ErrorCode == 1 || ErrorCode == 4) << length << ": " << ErrorCode;
    }
    int32_t pages = ixoGetImgCount(file.fd);
    EXPECT_LE(pages, previous) << length;
    previous = pages;
    for (int32_t page = 0; page < pages; ++page) {
      if (ixoReadHeaderM(file.fd, &info, 1, page) && info.palette) DeleteObject(info.palette);
    }
  }
  EXPECT_EQ(previous, 0);
}

// Random changes to the directory bytes of a small file: whatever the reader
// makes of them, it ends.
TEST(Corrupted, RandomDirectoryBytes) {
  TiffFile tiff;
  tiff.bigEndian = true;
  std::vector<Entry> entries = GreyEntries(6, 6);
  std::vector<uint32_t> map(48);
  for (size_t i = 0; i < map.size(); ++i) map[i] = (uint32_t)i * 1000;
  entries.push_back(Short(320, map));
  entries.push_back(Short(262, {3}));
  entries.push_back(Short(258, {4, 4, 4}));
  entries.push_back(Rational(282, 300, 1));
  tiff.pages = {entries, GreyEntries(3, 3)};
  Bytes clean = tiff.Build();
  TempDir dir;
  std::string path = dir.File("c.tif");
  std::mt19937 random(1234);
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = clean;
    int changes = 1 + (int)(random() % 6);
    for (int i = 0; i < changes; ++i) {
      size_t at = random() % (tiff.linkAt.back() + 4);
      bytes[at] = (uint8_t)random();
    }
    WriteFile(path, bytes);
    ReadOnlyFile file(path);
    ImageInfo info;
    for (int32_t want = 0; want < 2; ++want) {
      if (ixoReadHeader(file.fd, &info, want) && info.palette) DeleteObject(info.palette);
    }
    int32_t pages = ixoGetImgCount(file.fd);
    ASSERT_GE(pages, 0);
    for (int32_t page = 0; page < pages && page < 4; ++page) {
      if (ixoReadHeaderM(file.fd, &info, 1, page) && info.palette) DeleteObject(info.palette);
    }
    HPALETTE palette = ixoReadPalette(file.fd);
    if (palette) DeleteObject(palette);
  }
}

}  // namespace
