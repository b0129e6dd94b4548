// PackBits strips packed as one stream, with runs that cross the ends of
// rows: with extended reading every read export gives libtiff's picture
// (which unpacks a strip as one stream); without it the baseline unpacks
// each row on its own, as it always has. PackBits that Pillow writes
// through libtiff reads the same either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "extended_support.h"
#include "interface/module.h"

namespace {

const std::string &StreamFixtures() {
  static std::string folder = [] {
    std::string made = ScratchPath("packbits");
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script =
        std::string(source ? source : ".") + "/tests/extended/make_packbits_fixtures.py";
    std::string command = "/usr/bin/python3 " + script + " " + made;
    if (system(command.c_str()) != 0) fprintf(stderr, "the PackBits fixture script failed\n");
    return made;
  }();
  return folder;
}

std::string StreamFixture(const std::string &name) { return StreamFixtures() + "/" + name; }

const char *const kStreams[] = {
    "pb-grey8.tif",   "pb-grey8-be-one-strip.tif", "pb-rgb24.tif",     "pb-rgb24-be.tif",
    "pb-bilevel.tif", "pb-bilevel-be.tif",         "pb-grey16-be.tif", "pb-grey16.tif",
    "pil-grey8-packbits.tif", "pil-rgb24-packbits.tif",
};
const char *const kRgbaStreams[] = {"pb-rgba32.tif", "pb-rgba32-be.tif"};

std::string NameOf(const ::testing::TestParamInfo<const char *> &info) {
  return CaseName(info.param);
}

// The pixels into a DIB file store (kind 2): the rows bottom-up after a
// 40-byte header's room.
Outcome ReadIntoFileStore(const std::string &path, int32_t dibBytes, Bytes *dib) {
  std::string target = ScratchPath("store-" + CaseName(path) + ".dib");
  int fd = open(path.c_str(), O_RDONLY);
  int out = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ImageInfo info = ImageInfo();
  Outcome outcome;
  if (fd >= 0 && out >= 0 && ixoReadHeader(fd, &info, 0)) {
    PixelStore store = {dibBytes + 40, 2, (uintptr_t)out};
    outcome = Capture(ixoReadDIBImg(fd, &store, 40));
  }
  dib->assign((size_t)dibBytes, 0);
  if (out >= 0 && pread(out, dib->data(), dib->size(), 40) != (ssize_t)dib->size()) dib->clear();
  if (fd >= 0) close(fd);
  if (out >= 0) close(out);
  return outcome;
}

class PackBitsStream : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    UseExtendedRead(true);
    path_ = StreamFixture(GetParam());
    std::string why;
    ASSERT_TRUE(LibtiffDib(path_, 0, false, &oracle_, &why)) << why;
  }
  std::string path_;
  Oracle oracle_;
};

TEST_P(PackBitsStream, MemoryStoresMatchLibtiff) {
  for (StoreKind kind : {kKindAddress, kKindHandle}) {
    SCOPED_TRACE(kind == kKindAddress ? "memory" : "memory handle");
    ReadRequest request;
    request.kind = kind;
    request.withAlpha = oracle_.rgba;
    ModuleRead read = ReadWithModule(path_, request);
    ASSERT_EQ(read.header, oracle_.rgba ? 3 : 1);
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                     << read.pixels.lastError;
    ExpectSameDib(oracle_.dib, read.dib, GetParam());
    for (int32_t r = 0; r < oracle_.dib.height && oracle_.rgba; ++r) {
      ASSERT_EQ(TopAlphaRow(oracle_.dib, r), TopAlphaRow(read.dib, r)) << "alpha plane row " << r;
    }
  }
}

TEST_P(PackBitsStream, FileStoreMatchesLibtiff) {
  Bytes stored;
  Outcome outcome =
      ReadIntoFileStore(path_, oracle_.dib.stride * oracle_.dib.height, &stored);
  ASSERT_EQ(outcome.result, 1) << "ErrorCode " << outcome.errorCode << " LastError "
                               << outcome.lastError;
  Dib dib = oracle_.dib;
  dib.pixels = stored;
  ExpectSameDib(oracle_.dib, dib, GetParam());
}

// RGBA rows have no packed host layout of their own: they are not streamed.
class PackBitsRows : public PackBitsStream {};

TEST_P(PackBitsRows, RowStreamMatchesLibtiff) {
  ASSERT_FALSE(oracle_.rgba);
  DecodedRows decoded = DecodeWithModule(path_, oracle_.dib.dataBytes);
  ASSERT_EQ(decoded.outcome.result, 1) << "ErrorCode " << decoded.outcome.errorCode;
  ASSERT_EQ(decoded.rows.size(), (size_t)oracle_.dib.height);
  for (int32_t r = 0; r < oracle_.dib.height; ++r) {
    ExpectSameRow(oracle_.dib, r, decoded.rows[r], GetParam());
  }
}

class PackBitsRgba : public PackBitsStream {};

TEST_P(PackBitsRgba, RgbaLayoutAndAlphaPlaneMatchLibtiff) {
  ASSERT_TRUE(oracle_.rgba);
  Oracle four;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path_, 0, true, &four, &why)) << why;
  ReadRequest request;
  request.layout32 = true;
  ModuleRead read = ReadWithModule(path_, request);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode;
  ExpectSameDib(four.dib, read.dib, GetParam());

  int fd = open(path_.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  ASSERT_EQ(ixoReadHeader(fd, &info, 0), 3);
  Dib plane = oracle_.dib;
  plane.alpha.assign(plane.alpha.size(), 0x5A);
  PixelStore store = {(int32_t)plane.alpha.size(), kKindAddress, (uintptr_t)plane.alpha.data()};
  Outcome outcome = Capture(ixoReadAlpha(fd, &store, 0));
  close(fd);
  ASSERT_EQ(outcome.result, 1) << "ErrorCode " << outcome.errorCode;
  for (int32_t r = 0; r < oracle_.dib.height; ++r) {
    ASSERT_EQ(TopAlphaRow(oracle_.dib, r), TopAlphaRow(plane, r)) << "alpha plane row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PackBitsStream, ::testing::ValuesIn(kStreams), NameOf);
INSTANTIATE_TEST_SUITE_P(Rgba, PackBitsStream, ::testing::ValuesIn(kRgbaStreams), NameOf);
INSTANTIATE_TEST_SUITE_P(Files, PackBitsRows, ::testing::ValuesIn(kStreams), NameOf);
INSTANTIATE_TEST_SUITE_P(Files, PackBitsRgba, ::testing::ValuesIn(kRgbaStreams), NameOf);

// Without the setting each row is unpacked on its own: a run is cut at the
// row's end and the next row starts at the byte after, as the rows of
// X-rowrule.tif were made. Where that runs off the end of the file (that
// file then has fewer rows) the read fails with ErrorCode 1, LastError 4,
// the rows before in place.
class PackBitsRowRule : public ::testing::TestWithParam<const char *> {};

TEST_P(PackBitsRowRule, BaselineUnpacksRowByRow) {
  UseExtendedRead(false);
  std::string path = StreamFixture(GetParam());
  std::string rule = path.substr(0, path.size() - 4) + "-rowrule.tif";
  Oracle expected, image;
  std::string why;
  ASSERT_TRUE(LibtiffDib(rule, 0, false, &expected, &why)) << why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &image, &why)) << why;
  bool whole = expected.dib.height == image.dib.height;
  ReadRequest request;
  request.withAlpha = image.rgba;
  ModuleRead read = ReadWithModule(path, request);
  ASSERT_EQ(read.header, image.rgba ? 3 : 1);
  if (whole) {
    EXPECT_EQ(read.pixels.result, 1);
  } else {
    EXPECT_EQ(read.pixels.result, 0);
    EXPECT_EQ(read.pixels.errorCode, 1);
    EXPECT_EQ(read.pixels.lastError, 4);
  }
  for (int32_t r = 0; r < expected.dib.height; ++r) {
    ExpectSameRow(expected.dib, r, TopRow(read.dib, r), GetParam());
  }
  // Not the picture: the rows after the first cut run are garbled.
  bool libtiffPicture = true;
  for (int32_t r = 0; r < image.dib.height; ++r) {
    libtiffPicture = libtiffPicture && TopRow(image.dib, r) == TopRow(read.dib, r);
  }
  EXPECT_FALSE(libtiffPicture);
}

INSTANTIATE_TEST_SUITE_P(Files, PackBitsRowRule,
                         ::testing::Values("pb-grey8.tif", "pb-grey8-be-one-strip.tif",
                                           "pb-rgb24-be.tif", "pb-bilevel.tif",
                                           "pb-grey16-be.tif", "pb-rgba32.tif"),
                         NameOf);

// Damage with the setting is the extended reader's: the strip that runs
// out keeps what it gave, the rest of it is 0 bytes, the other strips are
// in place, and the read fails with ErrorCode 1, LastError 4.
TEST(PackBitsStreamDamage, StripCutShortLeavesZerosAndTheOtherStrips) {
  UseExtendedRead(true);
  std::string path = StreamFixture("pb-grey8.tif");
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  // The second strip (rows 8 to 15) loses the second half of its bytes.
  Bytes file;
  {
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int c;
    while ((c = fgetc(f)) != EOF) file.push_back((uint8_t)c);
    fclose(f);
  }
  uint32_t directory;
  memcpy(&directory, file.data() + 4, 4);
  uint16_t entries;
  memcpy(&entries, file.data() + directory, 2);
  uint32_t countsAt = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    uint16_t tag;
    memcpy(&tag, file.data() + directory + 2 + 12 * i, 2);
    if (tag == 279) memcpy(&countsAt, file.data() + directory + 2 + 12 * i + 8, 4);
  }
  ASSERT_NE(countsAt, 0u);
  uint32_t count;
  memcpy(&count, file.data() + countsAt + 4, 4);
  count /= 2;
  memcpy(file.data() + countsAt + 4, &count, 4);
  std::string cut = ScratchPath("pb-grey8-cut.tif");
  {
    FILE *f = fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
    fclose(f);
  }
  ModuleRead read = ReadWithModule(cut, ReadRequest());
  ASSERT_EQ(read.header, 1);
  EXPECT_EQ(read.pixels.result, 0);
  EXPECT_EQ(read.pixels.errorCode, 1);
  EXPECT_EQ(read.pixels.lastError, 4);
  for (int32_t r : {0, 7, 16, 22}) ExpectSameRow(oracle.dib, r, TopRow(read.dib, r), "outside");
  Bytes last = TopRow(read.dib, 15);
  EXPECT_EQ(last, Bytes(last.size(), 0)) << "the strip's last row came from no data";
  ASSERT_NE(TopRow(oracle.dib, 15), last);
}

}  // namespace
