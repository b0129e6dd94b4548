// Damaged files through every read path: each byte of the directory and of the
// strip arrays changed in turn, and files cut at many lengths. The reads may
// fail, but only with 0 and an error value, and never touch memory outside
// what the store offers (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "reading_support.h"
#include "ridoru32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every pixel path on the file at path, with stores sized from the header as
// a host sizes them. A guard zone after each store must stay as it was.
void ReadEveryWay(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ImageInfo info = ImageInfo();
  int32_t header = ixoReadHeader(fd, &info, 0);
  int64_t bits = (int64_t)info.lineBytes * info.height;
  if (header == 0 || info.lineBytes <= 0 || info.height <= 0 || bits > (16 << 20)) {
    close(fd);
    return;
  }
  const size_t guard = 64;
  Bytes store((size_t)bits + 40 + guard, 0x33);
  PixelStore pixels = {(int32_t)bits + 40, kKindAddress, (uintptr_t)store.data()};
  int32_t alphaStride = (8 * info.width + 31) / 32 * 4;
  Bytes alpha((size_t)alphaStride * info.height + guard, 0x44);
  PixelStore plane = {alphaStride * info.height, kKindAddress, (uintptr_t)alpha.data()};

  int32_t results[] = {
      ixoReadDIBImg(fd, &pixels, 40),
      ixoReadImageWithAlpha(fd, &pixels, 40, &plane, 0),
      ixoReadAlpha(fd, &plane, 0),
      ixoSkipDIBImgLine(fd, 3),
  };
  Bytes line((size_t)info.lineBytes + 4 * info.width + guard, 0x55);
  int32_t lineResult = ixoReadCurDIBImgLine(fd, line.data());
  for (int32_t result : results) EXPECT_TRUE(result == 0 || result == 1);
  EXPECT_TRUE(lineResult == 0 || lineResult == 1);
  EXPECT_TRUE(std::all_of(store.end() - guard, store.end(), [](uint8_t b) { return b == 0x33; }));
  EXPECT_TRUE(std::all_of(alpha.end() - guard, alpha.end(), [](uint8_t b) { return b == 0x44; }));
  close(fd);
}

class Malformed : public ::testing::TestWithParam<const char *> {};

TEST_P(Malformed, ChangedDirectoryBytes) {
  Bytes original = ReadWholeFile(Fixture(GetParam()));
  ASSERT_GT(original.size(), 200u);
  std::string path = ScratchPath("mutated.tif");
  // The directory and the arrays of these files lie in their first bytes.
  size_t span = std::min<size_t>(original.size(), 400);
  const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x03};
  for (size_t at = 4; at < span; ++at) {
    for (uint8_t value : values) {
      Bytes bytes = original;
      if (bytes[at] == value) continue;
      bytes[at] = value;
      WriteWholeFile(path, bytes);
      ReadEveryWay(path);
      if (HasFailure()) {
        ADD_FAILURE() << GetParam() << ": byte " << at << " set to " << (int)value;
        return;
      }
    }
  }
}

TEST_P(Malformed, CutFiles) {
  Bytes original = ReadWholeFile(Fixture(GetParam()));
  std::string path = ScratchPath("cut.tif");
  for (size_t keep = 8; keep < original.size(); keep += 7) {
    WriteWholeFile(path, Bytes(original.begin(), original.begin() + keep));
    ReadEveryWay(path);
    if (HasFailure()) {
      ADD_FAILURE() << GetParam() << ": cut to " << keep;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Malformed,
                         ::testing::Values("tf-rgb24.tif", "tf-rgba32.tif", "own-rgb24-packbits.tif",
                                           "own-planes4x1.tif", "own-short5-be.tif",
                                           "tf-rgb48-planar-be.tif", "own-ycbcr-37.tif"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           name = name.substr(0, name.size() - 4);
                           for (char &c : name) {
                             if (!isalnum((unsigned char)c)) c = '_';
                           }
                           return name;
                         });

}  // namespace
