// The two byte encoders at the byte level, and the image writer's frame:
// progress, the host stopping a save, the store kinds and offsets, and the
// host's pixels left as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "writing_util.h"
#include "writer/writer.h"

namespace {

// Exercises PackBits row coding, LZW strips and the frame of an image save, checking the bytes
// that reach a scratch file. The PackBits helper codes one row, and its result is compared with
// fixed vectors, with a small decoder, or with ReferencePackBits, a slow model of the same rules.
// LzwStrip saves a whole grey image, has libtiff decode it, and hands back the raw strip. The
// SaveFixture tests write a header first and then the pixels, while RecordProgress logs into
// globals that SetUp clears before each test; stopAt picks the row at which the callback asks for
// a stop.
std::vector<uint8_t> PackBits(const std::vector<uint8_t> &row) {
  TempDir dir;
  std::string path = dir.File("pb.bin");
  int fd = OpenForWriting(path);
  // Starting at -1 makes a call that never sets the count fail below, since -1 as size_t matches
  // no file size.
  int32_t count = -1;
  EXPECT_EQ(PackBitsEncodeRow(fd, row.data(), (int32_t)row.size(), &count), 1);
  // The bytes are read back by path, so pending writes are finished and flushed before the
  // descriptor is closed.
  FinishWrites();
  FlushIo();
  close(fd);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  EXPECT_EQ((size_t)count, bytes.size());
  return bytes;
}

// In coded, a header byte h from 0 to 127 is followed by h + 1 literal bytes; a negative h is
// followed by one byte that stands for 1 - h copies.
struct PackBitsCase {
  std::vector<uint8_t> row;
  std::vector<uint8_t> coded;
};

class PackBitsRuns : public ::testing::TestWithParam<PackBitsCase> {};

TEST_P(PackBitsRuns, CodedAsExpected) {
  EXPECT_EQ(PackBits(GetParam().row), GetParam().coded);
}

// In the first case 0xFE is -2, three copies of 0, and then 1 announces two literals. In {1, 2, 2,
// 3} the pair stays inside the literal, because splitting it off would not save a byte. The 130
// nines split at the 128 limit: 0x81 is -127, 128 copies, and 0xFF is -1, the last two.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackBitsRuns,
    ::testing::Values(PackBitsCase{{0, 0, 0, 1, 2}, {0xFE, 0, 1, 1, 2}},
                      PackBitsCase{{1, 2, 2, 3}, {3, 1, 2, 2, 3}},
                      PackBitsCase{{7}, {0, 7}},
                      PackBitsCase{{5, 5}, {0xFF, 5}},
                      PackBitsCase{{1, 1, 2, 2, 2, 2}, {0xFF, 1, 0xFD, 2}},
                      PackBitsCase{{1, 2, 3, 3, 3}, {1, 1, 2, 0xFE, 3}},
                      PackBitsCase{std::vector<uint8_t>(130, 9), {0x81, 9, 0xFF, 9}}));

TEST(PackBitsRuns, LongRowsDecodeBackAndNeverUseMinus128) {
  // Literal stretches longer than 128, runs longer than 128, and a row whose
  // coded size is beyond 16 bits.
  std::vector<uint8_t> row;
  // The fixed seed gives the same row on every run; unsigned arithmetic wraps without undefined
  // behaviour.
  uint32_t state = 1;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245u + 12345u;
    // Each 1000 bytes are 800 of noise and then 200 fours, so a run of fours has to be split (128
    // + 72). The 80,000 noise bytes alone push the coded size past 65,535.
    row.push_back((uint8_t)(i % 1000 < 800 ? state >> 16 : 4));
  }
  std::vector<uint8_t> coded = PackBits(row);
  std::vector<uint8_t> decoded;
  for (size_t i = 0; i < coded.size();) {
    // The header is read as signed, so 0x81 becomes -127 and takes the repeat branch.
    int8_t h = (int8_t)coded[i++];
    // PackBits decoders skip -128 as a no-op, so a run coded with it would be lost. The assertion
    // stops the test before the repeat branch could take it as 129 copies.
    ASSERT_NE(h, -128);
    if (h >= 0) {
      decoded.insert(decoded.end(), coded.begin() + i, coded.begin() + i + h + 1);
      i += h + 1;
    } else {
      decoded.insert(decoded.end(), (size_t)(1 - h), coded[i++]);
    }
  }
  EXPECT_EQ(decoded, row);
  EXPECT_GT(coded.size(), 65535u);
}

// The runs as the step-by-step rules give them, one byte at a time.
std::vector<uint8_t> ReferencePackBits(const std::vector<uint8_t> &row) {
  // The row must hold at least one byte, as the last put reads row[start] whatever the length.
  std::vector<uint8_t> out;
  auto put = [&](size_t start, int32_t count, bool repeat) {
    if (repeat) {
      // A single byte comes out the same from either branch: the header is 1 - 1 = 0 here and 1 -
      // 1 = 0 below, which is why {7} codes as {0, 7} although repeat starts out true.
      out.push_back((uint8_t)(1 - count));
      out.push_back(row[start]);
    } else {
      out.push_back((uint8_t)(count - 1));
      out.insert(out.end(), row.begin() + start, row.begin() + start + count);
    }
  };
  // start is the first byte not yet put, pending counts the bytes from there up to but not
  // including row[i], and repeat tells which kind of run they form.
  size_t start = 0, length = row.size();
  int32_t pending = 1;
  bool repeat = true;
  for (size_t i = 1; i < length; ++i) {
    uint8_t b = row[i], prev = row[i - 1];
    // With b == prev this means three equal bytes in a row, the least that breaks up a literal.
    bool nextEqual = i + 1 < length && row[i + 1] == b;
    if (b == prev) {
      if (!repeat) {
        if (pending > 1 && nextEqual) {
          // The last pending byte is prev, the first of the three equal ones, so it is held back
          // and begins the repeat at i - 1. For {1, 2, 3, 3, 3} at i = 3, pending is 3: the
          // literal {1, 2} is put and the repeat starts at index 2.
          put(start, pending - 1, false);
          start = i - 1;
          pending = 1;
        }
        // Set also when pending is 1: the lone literal byte is prev itself, so it turns into the
        // start of the repeat with nothing to put.
        if (nextEqual) repeat = true;
      }
    } else if (repeat) {
      // A repeat of two or more ends here. A pending count of 1 is a lone byte, which stays and
      // becomes the first byte of a literal.
      if (pending > 1) {
        put(start, pending, true);
        start = i;
        // Zero rather than 1, because the increment at the end of the loop counts b.
        pending = 0;
      }
      repeat = false;
    }
    // Checked before b is counted, so no run exceeds 128 bytes. The kind is kept: in 130 nines the
    // rest goes on as a repeat of 2.
    if (pending == 128) {
      put(start, pending, repeat);
      start = i;
      pending = 0;
    }
    ++pending;
  }
  put(start, pending, repeat);
  return out;
}

// Rows of few distinct values, so that pairs and triples of equal bytes
// fall at every position of the encoder's word-wide scans, and of every
// length from 1 to 400: the same runs as the rules.
TEST(PackBitsRuns, MatchTheRulesOnRandomRows) {
  uint32_t state = 7;
  auto next = [&state](uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  };
  for (int32_t trial = 0; trial < 400; ++trial) {
    // 400 trials give each length from 1 to 400 exactly once.
    int32_t length = 1 + trial % 400;
    // Every third trial draws from 2 to 4 distinct values, which makes chance pairs and triples
    // frequent; the others draw from 2 to 201.
    uint32_t values = 2 + next(trial % 3 == 0 ? 3 : 200);
    std::vector<uint8_t> row;
    while ((int32_t)row.size() < length) {
      uint8_t value = (uint8_t)next(values);
      // About one value in four is repeated, up to 140 times, so some runs cross the 128 limit.
      uint32_t repeat = next(4) == 0 ? 1 + next(140) : 1;
      for (uint32_t k = 0; k < repeat && (int32_t)row.size() < length; ++k) row.push_back(value);
    }
    ASSERT_EQ(PackBits(row), ReferencePackBits(row)) << "trial " << trial;
  }
}

// One 8-bit grey row of the given bytes, LZW-coded; returns the strip.
std::vector<uint8_t> LzwStrip(const std::vector<uint8_t> &bytes, int32_t width) {
  TempDir dir;
  UseCompressType(dir, 2);
  Dib dib;
  dib.width = width;
  // The byte count must be a multiple of width; a remainder would be dropped here.
  dib.height = (int32_t)(bytes.size() / width);
  dib.bitCount = 8;
  dib.lineBytes = (width + 3) / 4 * 4;
  // DIB lines are padded to four bytes and stored bottom row first. The 0xAA filler would show up
  // in the decoded rows if padding were coded too, and the copy below therefore flips the row
  // order.
  dib.bits.assign((size_t)dib.lineBytes * dib.height, 0xAA);
  for (int32_t n = 0; n < dib.height; ++n)
    memcpy(dib.Row(dib.height - 1 - n), bytes.data() + (size_t)n * width, (size_t)width);
  std::string path = dir.File("lzw.tif");
  SaveResult saved = SaveDib(path, dib, kImageGrey8);
  EXPECT_EQ(saved.image, 1);
  std::vector<uint8_t> file = ReadFileBytes(path);
  // The directory starts at 8 and its entries at 10, 12 bytes each with the value at +8. Entry 6,
  // the strip offset, thus has its value at 10 + 72 + 8 = 90, and entry 9, the byte count, at 126.
  uint32_t at = Le32(file, 90), count = Le32(file, 126);
  EXPECT_EQ((size_t)at + count, file.size());
  LibtiffImage image = ReadWithLibtiff(path);
  EXPECT_TRUE(image.rowsRead);
  EXPECT_EQ(image.rows, bytes) << "libtiff decodes the strip";
  return std::vector<uint8_t>(file.begin() + at, file.end());
}

// Joined and cut into eights, the codes read 10000000 00010000 01100000 001, and five zero bits
// fill the last byte.
TEST(Lzw, OneByteIsClearByteEnd) {
  // 256, 0x41, 257 in 9 bits each: 27 bits, 4 bytes.
  std::vector<uint8_t> strip = LzwStrip({0x41}, 1);
  EXPECT_EQ(strip, (std::vector<uint8_t>{0x80, 0x10, 0x60, 0x20}));
}

TEST(Lzw, CodesKeepTheirLowBitsOnByteBoundaries) {
  // Nine different bytes: the ninth code starts at bit 72.
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<uint8_t> strip = LzwStrip(bytes, 10);
  ASSERT_GE(strip.size(), 13u);
  EXPECT_EQ(strip[0], 0x80);
  // Code 8, at bit 72, starts a byte: its high 8 bits fill byte 9.
  EXPECT_EQ(strip[9], 0x04);
  EXPECT_EQ(strip[10] >> 7, 0);
  // Code 9 (the ninth data byte) is the tenth code: bits 81..89.
  uint32_t bits = ((uint32_t)strip[10] << 16 | (uint32_t)strip[11] << 8 | strip[12]);
  // The 24 bits gathered above start at bit 80, so a 9-bit code at bit 81 has 24 - 1 - 9 = 14 bits
  // to its right.
  EXPECT_EQ((bits >> (24 - 9 - 1)) & 0x1FF, 9u);
}

TEST(Lzw, WidthGrowthAndTableResets) {
  // Noise fills the table several times over: every width from 9 to 12 and
  // the clear code after 4094 are used, and libtiff follows them.
  std::vector<uint8_t> bytes(300 * 400);
  uint32_t state = 7;
  for (uint8_t &b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The mask leaves 64 distinct values. The real check of this test is in LzwStrip, which
    // compares what libtiff decodes with these bytes.
    b = (uint8_t)(state >> 24) & 0x3F;
  }
  std::vector<uint8_t> strip = LzwStrip(bytes, 300);
  EXPECT_EQ(strip[0], 0x80);
}

TEST(Lzw, SmallAlphabetLongRuns) {
  std::vector<uint8_t> bytes(1000 * 64, 0);
  // Rows of 1000 zeros alternate with rows of 1000 ones, so 64,000 bytes must code to fewer than
  // 3,200.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)((i / 1000) & 1);
  std::vector<uint8_t> strip = LzwStrip(bytes, 1000);
  EXPECT_LT(strip.size(), bytes.size() / 20);
}

std::vector<int32_t> progressCalls;
std::vector<int32_t> progressRanges;  // first and last of every call
// No row is numbered -1, so this value lets a save run to its end.
int32_t stopAt = -1;
// The callback carries no context argument, hence the globals. Returning 1 asks the writer to
// stop.
int32_t WINAPI RecordProgress(int32_t first, int32_t last, int32_t current) {
  progressCalls.push_back(current);
  progressRanges.push_back(first);
  progressRanges.push_back(last);
  return current == stopAt ? 1 : 0;
}

struct SaveFixture : ::testing::Test {
  TempDir dir;
  std::string path = dir.File("p.tif");
  void SetUp() override {
    progressCalls.clear();
    progressRanges.clear();
    stopAt = -1;
  }
  // Saves dib from a store of size larger than the progress threshold.
  SaveResult SaveReporting(const Dib &dib, int16_t type) {
    int fd = OpenForWriting(path);
    ImageInfo info = InfoOf(dib, type);
    SaveResult result;
    result.header = ixoSaveHeader(fd, &info, 0, 0);
    GlobalStore store(dib.bits);
    // Just the stated size is raised, to 768 * 1024 + 1; the pixels are still those of dib. Small
    // images can so take the path that reports progress.
    store.store.size = 786433;
    // Installed anew for each save, because the end of progress removes it.
    ixoSetWaitingCallback(RecordProgress);
    result.image = ixoSaveImg(fd, &store.store);
    close(fd);
    return result;
  }
};

TEST_F(SaveFixture, ProgressEveryFifthRow) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 4, 12, 1);
  ASSERT_EQ(SaveReporting(dib, kImageGrey8).image, 1);
  // Rows 0, 5 and 10 are reported, with an extra 0 ahead of them and the last row, 11, at the end.
  EXPECT_EQ(progressCalls, (std::vector<int32_t>{0, 0, 5, 10, 11}));
  EXPECT_EQ(WaitingCallback, nullptr) << "ending progress uninstalls the callback";
}

TEST_F(SaveFixture, CcittProgressEveryThirdRow) {
  if (!BindCcittForTest()) GTEST_SKIP() << "the CCITT codec library cannot be bound yet";
  UseCompressType(dir, 4);
  Dib dib = MakeDib(1, 40, 7, 1);
  ASSERT_EQ(SaveReporting(dib, kImageBilevel).image, 1) << ErrorCode;
  // Of seven rows, 0, 3 and 6 are reported, and the closing call repeats the last row, 6.
  EXPECT_EQ(progressCalls, (std::vector<int32_t>{0, 3, 6, 6}));
  stopAt = 3;
  EXPECT_EQ(SaveReporting(dib, kImageBilevel).image, 0);
  EXPECT_EQ(ErrorCode, 8);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), 198u) << "the strip is abandoned";
  EXPECT_EQ(Le32(file, 126), 0u);
}

// The range is the image's whole height, as for reading, also beyond the
// 32,768 rows a 16-bit range would hold.
TEST_F(SaveFixture, ProgressRangeOfATallImage) {
  for (int32_t compressType : {0, 2}) {
    // Both compressions run within one test, so the records are cleared by hand between them.
    SetUp();
    UseCompressType(dir, compressType);
    Dib dib = MakeDib(8, 4, 40000, 3);
    ASSERT_EQ(SaveReporting(dib, kImageGrey8).image, 1) << compressType;
    ASSERT_FALSE(progressCalls.empty());
    EXPECT_EQ(progressCalls.front(), 0);
    EXPECT_EQ(progressCalls.back(), 39999) << compressType;
    // Ranges are stored as pairs: first at even indexes, last at odd ones.
    for (size_t i = 0; i < progressRanges.size(); i += 2) {
      ASSERT_EQ(progressRanges[i], 0);
      ASSERT_EQ(progressRanges[i + 1], 39999) << "call " << i / 2;
    }
    EXPECT_EQ(ReadWithLibtiff(path).rows, ExpectedTiffRows(dib));
  }
}

TEST_F(SaveFixture, SmallMemorySaveReportsNothing) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 4, 12, 1);
  ixoSetWaitingCallback(RecordProgress);
  ASSERT_EQ(SaveDib(path, dib, kImageGrey8).image, 1);
  EXPECT_TRUE(progressCalls.empty());
  // The callback is global, so it is taken out here rather than left to later tests.
  ixoSetWaitingCallback(nullptr);
}

TEST_F(SaveFixture, HostStopsAtRowFive) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 6, 12, 2);
  stopAt = 5;
  SaveResult result = SaveReporting(dib, kImageGrey8);
  EXPECT_EQ(result.image, 0);
  EXPECT_EQ(ErrorCode, 8);
  std::vector<uint8_t> file = ReadFileBytes(path);
  // The stop at row 5 comes before that row is written: rows 0 to 4 at 6 bytes each, without the 2
  // padding bytes, make 30.
  EXPECT_EQ(Le32(file, 126), 5u * 6) << "five rows written and counted";
  EXPECT_EQ(file.size(), 198u + 30u);
}

TEST_F(SaveFixture, HostStopsLzw) {
  UseCompressType(dir, 2);
  Dib dib = MakeDib(8, 6, 12, 2);
  stopAt = 10;
  EXPECT_EQ(SaveReporting(dib, kImageGrey8).image, 0);
  EXPECT_EQ(ErrorCode, 8);
  // The closing call for the last row, 11, still comes after the stop at 10.
  EXPECT_EQ(progressCalls, (std::vector<int32_t>{0, 5, 10, 11}));
  EXPECT_EQ(Le32(ReadFileBytes(path), 126), 0u) << "no byte count";
}

TEST_F(SaveFixture, ThirtyTwoBitsWithoutAlphaPlane) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(32, 1, 1, 3);
  dib.bits = {10, 20, 30, 0};
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, kImageRgb24);
  ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
  std::vector<uint8_t> pixels = dib.bits;
  // The store points straight at the vector, so a swap done in place would show in the last check.
  PixelStore store = {4, kStoreAddress, reinterpret_cast<uintptr_t>(pixels.data())};
  ASSERT_EQ(ixoSaveImg(fd, &store), 1);
  close(fd);
  std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 222u);
  // Blue, green, red become red, green, blue, and the fourth byte, 0 in the DIB, is written as
  // 255.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 218, file.end()),
            (std::vector<uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{10, 20, 30, 0})) << "the host's pixels are kept";
}

// The same image from a packed DIB (headers first) in memory and in a file,
// and at a base position, gives the same strip.
TEST_F(SaveFixture, OffsetsFileStoresAndBase) {
  UseCompressType(dir, 2);
  Dib dib = MakeDib(8, 37, 23, 4);
  const int32_t offset = 1064;  // BITMAPINFOHEADER and 256 colours
  std::vector<uint8_t> reference;
  {
    ASSERT_EQ(SaveDib(path, dib, kImageGrey8).image, 1);
    reference = ReadFileBytes(path);
  }
  ImageInfo info = InfoOf(dib, kImageGrey8);
  {
    int fd = OpenForWriting(path);
    ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
    GlobalStore store(dib.bits, offset);
    ASSERT_EQ(ixoSaveDIBImg(fd, &store.store, offset), 1);
    close(fd);
    EXPECT_EQ(ReadFileBytes(path), reference) << "memory store with offset";
  }
  {
    std::string dibPath = dir.File("dib.bin");
    // The 0x55 filler stands where the headers would be; reading from the wrong offset would
    // change the strip.
    std::vector<uint8_t> packed(offset, 0x55);
    packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
    std::ofstream(dibPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(packed.data()), (std::streamsize)packed.size());
    int source = OpenForReading(dibPath);
    int fd = OpenForWriting(path);
    ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
    PixelStore store = {(int32_t)packed.size(), kStoreFile, (uintptr_t)source};
    ixoSetWaitingCallback(RecordProgress);
    ASSERT_EQ(ixoSaveDIBImg(fd, &store, offset), 1);
    close(fd);
    close(source);
    EXPECT_EQ(ReadFileBytes(path), reference) << "file store with offset";
    // The source is 1064 + 40 * 23 = 1984 bytes, far below the size that makes a memory store
    // report.
    EXPECT_FALSE(progressCalls.empty()) << "a file source always reports progress";
  }
  {
    // The strip slots and the data are moved by base; the directory is not.
    int fd = OpenForWriting(path);
    ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
    GlobalStore store(dib.bits);
    ASSERT_EQ(ixoSaveDIBImgExt(fd, &store.store, 0, 1000, 77), 1);
    close(fd);
    std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), reference.size() + 1000);
    // The slot at 90 + 1000 still holds 198, so the stored offset counts from the base, not from
    // the start of the file.
    EXPECT_EQ(Le32(file, 1090), 198u);
    EXPECT_EQ(Le32(file, 1126), Le32(reference, 126));
    EXPECT_TRUE(std::equal(reference.begin() + 198, reference.end(), file.begin() + 1198));
  }
}

TEST_F(SaveFixture, StoresThatCannotHoldTheImage) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(24, 16, 16, 5);
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, kImageRgb24);
  ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
  // A memory block one row short.
  std::vector<uint8_t> shortBits(dib.bits.begin(), dib.bits.end() - dib.lineBytes);
  // A row is 48 bytes, so the block holds 720 of the 768 bytes needed.
  GlobalStore small(shortBits);
  EXPECT_EQ(ixoSaveImg(fd, &small.store), 0);
  EXPECT_EQ(ErrorCode, 3);
  // An offset that is negative as a 16-bit value.
  GlobalStore store(dib.bits);
  // 0x8000 is 32768, which is -32768 in 16 bits.
  EXPECT_EQ(ixoSaveDIBImg(fd, &store.store, 0x8000), 0);
  EXPECT_EQ(ErrorCode, 3);
  EXPECT_EQ(ixoSaveImg(fd, nullptr), 0);
  PixelStore null = {0, kStoreAddress, 0};
  EXPECT_EQ(ixoSaveImg(fd, &null), 0);
  EXPECT_EQ(ErrorCode, 3);
  close(fd);
}

TEST_F(SaveFixture, FileSourceShortReadFails) {
  UseCompressType(dir, 0);
  Dib dib = MakeDib(8, 8, 8, 6);
  std::string dibPath = dir.File("short.bin");
  std::ofstream(dibPath, std::ios::binary).write(reinterpret_cast<const char *>(dib.bits.data()), 20);
  int source = OpenForReading(dibPath);
  int fd = OpenForWriting(path);
  ImageInfo info = InfoOf(dib, kImageGrey8);
  ASSERT_EQ(ixoSaveHeader(fd, &info, 0, 0), 1);
  // The store claims all 64 bytes but the file has 20. The top row lies last in the DIB, at bytes
  // 56 to 63, so the first row needed is already missing.
  PixelStore store = {64, kStoreFile, (uintptr_t)source};
  EXPECT_EQ(ixoSaveImg(fd, &store), 0);
  EXPECT_EQ(ErrorCode, 1);
  close(fd);
  close(source);
  std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(Le32(file, 126), 8u) << "the row that failed is still counted";
}

}  // namespace
