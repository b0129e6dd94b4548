// LZW strips through the row stream, decoded a row at a time in bounded
// memory; PackBits strips, unpacked a row at a time, the same way.
//
// Through ixoDecodeImg with extended reading: one-strip images of every kind
// the row decoder takes (RGB, grey, 16-bit grey with the predictor, bilevel
// WhiteIsZero, narrow rows that strings cross, flat data, FillOrder 2, the
// bit-reversed code of old writers, a code that never clears its table),
// strips larger than the decoder's history, several strips on one worker
// and on many, and damaged files (a strip cut, a count past the file's end,
// a strip past the file, garbled code early and late in a large strip):
// the result, both error values and every row handed out are those of the
// chunk windows, and the pictures libtiff's (the frozen table's: the
// picture it was made from). The heap beside the host's rows stays within
// 2 MB and a row for a 4096 x 4096 one-strip RGB photo, and within 2 MB,
// the strip and its stored bytes for a one-strip Deflate photo.
//
// The row decoder itself against LzwDecodeChunk on the strips of those
// files and on damaged copies of them: the same bytes, zeros and damage,
// and its measuring pass tells damage as the decoding does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "extended_support.h"
#include "interface/module.h"
#include "interface/workers.h"
#include "reader/chunk_codecs.h"
#include "reader/codecs/lzw_stream.h"
#include "reader/sinks/row_stream.h"

// The sanitizer keeps its own allocator; the count is taken without it.
#if defined(__SANITIZE_ADDRESS__)
const bool kCountsHeap = false;
struct HeapWatch {
  int64_t PeakBytes() const { return -1; }
};
#else
const bool kCountsHeap = true;
#include "../../bench/heap_counter.h"
#endif

namespace {

std::string RunFixtureScript(const std::string &script, const std::string &name) {
  std::string made = ScratchPath(name);
  const char *source = getenv("IXO_SOURCE_DIR");
  std::string command =
      "/usr/bin/python3 " + std::string(source ? source : ".") + "/tests/" + script + " " + made;
  if (system(command.c_str()) != 0) fprintf(stderr, "%s failed\n", script.c_str());
  return made;
}

// The LZW row tests' files, and this program's larger ones.
std::string StreamFixture(const std::string &name) {
  static std::string rows = RunFixtureScript("lzwrows/make_lzw_rows_fixtures.py", "lzwstream-rows");
  static std::string stream =
      RunFixtureScript("lzwstream/make_lzw_stream_fixtures.py", "lzwstream");
  std::string mine = stream + "/" + name;
  return access(mine.c_str(), R_OK) == 0 ? mine : rows + "/" + name;
}

std::string Tif(const std::string &name) { return StreamFixture(name + ".tif"); }

int32_t HostRowBytesOf(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  ImageInfo info = ImageInfo();
  int32_t ok = fd >= 0 && ixoReadHeader(fd, &info, 0);
  if (fd >= 0) close(fd);
  return ok ? (info.bitCount * info.width + 7) / 8 : -1;
}

struct Streamed {
  DecodedRows decoded;
  int64_t heapPeak = -1;
};

// The stream of path with the row decoder on or off and workers as limited.
Streamed Stream(const std::string &path, bool rows, int32_t workers) {
  Streamed streamed;
  int32_t rowBytes = HostRowBytesOf(path);
  UseStreamLzwRows(rows ? 1 : 0);
  LimitWorkers(workers);
  {
    HeapWatch watch;
    streamed.decoded = DecodeWithModule(path, rowBytes);
    streamed.heapPeak = watch.PeakBytes();
  }
  UseStreamLzwRows(1);
  LimitWorkers(0);
  return streamed;
}

struct StreamCase {
  const char *file;
  bool whole;  // undamaged: libtiff's picture (or the raw one) is the oracle
};

class LzwStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override { UseExtendedRead(false); }
};

void ExpectSameRows(const DecodedRows &want, const DecodedRows &got, const std::string &what) {
  EXPECT_EQ(want.outcome.result, got.outcome.result) << what;
  EXPECT_EQ(want.outcome.errorCode, got.outcome.errorCode) << what;
  EXPECT_EQ(want.outcome.lastError, got.outcome.lastError) << what;
  EXPECT_TRUE(got.indexesInOrder) << what;
  ASSERT_EQ(want.rows.size(), got.rows.size()) << what;
  for (size_t r = 0; r < want.rows.size(); ++r) {
    if (want.rows[r] != got.rows[r]) {
      ADD_FAILURE() << what << ": row " << r << " differs";
      return;
    }
  }
}

TEST_P(LzwStream, RowsErrorsAndDamageAsTheWindowsGiveThem) {
  const StreamCase &c = GetParam();
  std::string path = Tif(c.file);
  Streamed windows = Stream(path, false, 0);
  for (int32_t workers : {1, 0}) {
    std::string what = std::string(c.file) + (workers == 1 ? " on one worker" : " on the workers");
    Streamed rows = Stream(path, true, workers);
    ExpectSameRows(windows.decoded, rows.decoded, what);
  }
  if (c.whole) {
    EXPECT_EQ(windows.decoded.outcome.result, 1) << c.file;
  } else {
    EXPECT_EQ(windows.decoded.outcome.result, 0) << c.file;
    EXPECT_EQ(windows.decoded.outcome.errorCode, kErrorRead) << c.file;
    EXPECT_EQ(windows.decoded.outcome.lastError, kLastErrorFormat) << c.file;
  }
}

class LzwStreamPicture : public LzwStream {};

TEST_P(LzwStreamPicture, IsLibtiffsPicture) {
  const StreamCase &c = GetParam();
  std::string path = Tif(c.file);
  Streamed rows = Stream(path, true, 1);
  ASSERT_EQ(rows.decoded.outcome.result, 1) << c.file;
  std::string raw = StreamFixture(std::string(c.file) + ".raw");
  if (access(raw.c_str(), R_OK) == 0) {
    // Grey rows as stored: the picture the code was made from.
    FILE *f = fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (size_t r = 0; r < rows.decoded.rows.size(); ++r) {
      Bytes want(rows.decoded.rows[r].size());
      ASSERT_EQ(fread(want.data(), 1, want.size(), f), want.size());
      if (want != rows.decoded.rows[r]) {
        ADD_FAILURE() << c.file << ": row " << r << " differs";
        break;
      }
    }
    fclose(f);
    return;
  }
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  ASSERT_EQ(rows.decoded.rows.size(), (size_t)oracle.dib.height);
  for (int32_t r = 0; r < oracle.dib.height; ++r) {
    ExpectSameRow(oracle.dib, r, rows.decoded.rows[r], c.file);
    if (HasFailure()) break;
  }
}

const StreamCase kWholeCases[] = {
    {"rgb_photo", true},      {"rgb_photo_pred", true},   {"rgb_flat", true},
    {"grey_photo", true},     {"grey_photo_pred", true},  {"grey_narrow_flat", true},
    {"grey16_pred", true},    {"bilevel_white", true},    {"rgb_strips", true},
    {"large_photo", true},    {"grey_old_style", true},   {"large_grey", true},
    {"large_rgb_pred", true}, {"large_reversed", true},   {"no_clear", true},
    // PackBits strips, their runs unpacked row by row.
    {"packbits_strip_grey", true}, {"packbits_strips_rgb", true}, {"packbits_large_rgb", true},
};
const StreamCase kDamagedCases[] = {
    {"rgb_cut", false},         {"rgb_count_past_end", false}, {"rgb_missing", false},
    {"rgb_garbled", false},     {"strips_one_cut", false},     {"strips_one_missing", false},
    {"large_cut", false},       {"large_garbled", false},      {"no_clear_cut", false},
    {"packbits_large_cut", false},
};
std::string StreamCaseName(const ::testing::TestParamInfo<StreamCase> &info) {
  return CaseName(info.param.file);
}
INSTANTIATE_TEST_SUITE_P(Whole, LzwStream, ::testing::ValuesIn(kWholeCases), StreamCaseName);
INSTANTIATE_TEST_SUITE_P(Damaged, LzwStream, ::testing::ValuesIn(kDamagedCases), StreamCaseName);
INSTANTIATE_TEST_SUITE_P(Whole, LzwStreamPicture, ::testing::ValuesIn(kWholeCases),
                         StreamCaseName);

// A damaged strip among good ones: the rows of the strips before it reach
// the host as libtiff decodes them, and none of the damaged strip's.
TEST(LzwStreamDamage, RowsBeforeTheDamagedStripAreLibtiffs) {
  UseExtendedRead(true);
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(Tif("rgb_strips"), 0, false, &oracle, &why)) << why;
  struct {
    const char *file;
    size_t rows;  // the damaged strip's first row: 64 rows a strip
  } cases[] = {{"strips_one_cut", 3 * 64}, {"strips_one_missing", 5 * 64}};
  for (const auto &c : cases) {
    Streamed rows = Stream(Tif(c.file), true, 1);
    EXPECT_EQ(rows.decoded.outcome.result, 0) << c.file;
    EXPECT_EQ(rows.decoded.outcome.errorCode, kErrorRead) << c.file;
    ASSERT_EQ(rows.decoded.rows.size(), c.rows) << c.file;
    for (size_t r = 0; r < c.rows; ++r) ExpectSameRow(oracle.dib, (int32_t)r, rows.decoded.rows[r], c.file);
  }
  UseExtendedRead(false);
}

// ---------------------------------------------------------------- heap

TEST(LzwStreamHeap, OneStripPhotoWithinTwoMegabytesAndARow) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  UseExtendedRead(true);
  std::string path = Tif("photo_4096");
  int32_t rowBytes = HostRowBytesOf(path);
  Streamed rows = Stream(path, true, 0);
  EXPECT_EQ(rows.decoded.outcome.result, 1);
  EXPECT_EQ(rows.decoded.rows.size(), 4096u);
  // The rows the test keeps are the host's: the watch counts them too.
  int64_t kept = 4096 * (int64_t)(rowBytes + 64);
  EXPECT_LE(rows.heapPeak - kept, (2 << 20) + rowBytes);
  // The windows hold the strip whole: the bound is no bound they meet.
  Streamed windows = Stream(path, false, 0);
  EXPECT_GT(windows.heapPeak - kept, 4096 * (int64_t)rowBytes);
  UseExtendedRead(false);
}

// A PackBits strip of 3.6 MB: its runs a row at a time, within 2 MB and a row.
TEST(LzwStreamHeap, LargePackBitsStripWithinTwoMegabytesAndARow) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  UseExtendedRead(true);
  std::string path = Tif("packbits_large_rgb");
  int32_t rowBytes = HostRowBytesOf(path);
  Streamed rows = Stream(path, true, 0);
  EXPECT_EQ(rows.decoded.outcome.result, 1);
  int64_t kept = (int64_t)rows.decoded.rows.size() * (rowBytes + 64);
  EXPECT_LE(rows.heapPeak - kept, (2 << 20) + rowBytes);
  Streamed windows = Stream(path, false, 0);
  EXPECT_GT(windows.heapPeak - kept, (2 << 20) + rowBytes);
  UseExtendedRead(false);
}

TEST(LzwStreamHeap, OneStripDeflateWithinTwoMegabytesAndItsStrip) {
  if (!kCountsHeap) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  UseExtendedRead(true);
  std::string path = Tif("zip_4096");
  int32_t rowBytes = HostRowBytesOf(path);
  Streamed rows = Stream(path, true, 0);
  EXPECT_EQ(rows.decoded.outcome.result, 1);
  int64_t kept = 4096 * (int64_t)(rowBytes + 64);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  int64_t stored = (int64_t)TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  EXPECT_LE(rows.heapPeak - kept, (2 << 20) + 4096 * (int64_t)rowBytes + stored);
  UseExtendedRead(false);
}

// ---------------------------------------------------------------- decoder

Bytes ReadAll(const std::string &path) {
  Bytes bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + n);
  fclose(f);
  return bytes;
}

// The first strip's stored bytes and its decoded size.
bool StripOf(const std::string &path, Bytes *code, int64_t *decoded, int32_t *rowBytes) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint64_t offset = TIFFGetStrileOffset(tif, 0), count = TIFFGetStrileByteCount(tif, 0);
  uint32_t height = 0, stripRows = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
  *rowBytes = (int32_t)TIFFScanlineSize(tif);
  *decoded = (int64_t)*rowBytes * (stripRows < height ? stripRows : height);
  TIFFClose(tif);
  Bytes file = ReadAll(path);
  if (offset + count > file.size()) return false;
  code->assign(file.begin() + (long)offset, file.begin() + (long)(offset + count));
  return true;
}

struct Compared {
  bool sameBytes = true;
  int64_t firstDifference = -1;
  int32_t chunkDamaged = 0;
  int32_t streamDamaged = 0;
  int32_t measuredWhole = 0;
};

// code through LzwDecodeChunk and through the row decoder in rows of
// rowBytes (the last one short of them cut from outBytes' rows).
Compared CompareDecoders(const Bytes &code, int64_t outBytes, int32_t rowBytes,
                         const std::string &scratch) {
  Compared compared;
  Bytes want((size_t)outBytes);
  LzwDecodeChunk(code.data(), (int32_t)code.size(), want.data(), (int32_t)outBytes,
                 &compared.chunkDamaged);
  FILE *f = fopen(scratch.c_str(), "wb");
  if (f) {
    if (!code.empty()) fwrite(code.data(), 1, code.size(), f);
    fclose(f);
  }
  int fd = open(scratch.c_str(), O_RDONLY);
  if (fd < 0) {
    compared.sameBytes = false;
    return compared;
  }
  IoScope io;
  LzwStreamDecoder decoder;
  if (!decoder.Prepare(rowBytes)) {
    close(fd);
    compared.sameBytes = false;
    return compared;
  }
  SeekFile(fd, 0, FILE_BEGIN);
  compared.measuredWhole = decoder.GivesAll(fd, (int32_t)code.size(), outBytes, 0);
  SeekFile(fd, 0, FILE_BEGIN);
  decoder.Begin(fd, (int32_t)code.size(), outBytes, 0);
  for (int64_t at = 0; at + rowBytes <= outBytes; at += rowBytes) {
    const uint8_t *row = decoder.NextRow();
    if (compared.sameBytes && memcmp(row, want.data() + at, (size_t)rowBytes) != 0) {
      compared.sameBytes = false;
      int64_t i = 0;
      while (row[i] == want[(size_t)(at + i)]) ++i;
      compared.firstDifference = at + i;
    }
  }
  compared.streamDamaged = decoder.damaged();
  close(fd);
  return compared;
}

struct DecoderCase {
  const char *file;
  int32_t rowBytes;  // 0: the file's own rows
};

class LzwStreamDecoderCase : public ::testing::TestWithParam<DecoderCase> {};

// Every strip as stored, cut at several places, garbled at several places,
// and asked for more and for fewer bytes than it holds.
TEST_P(LzwStreamDecoderCase, SameBytesAndDamageAsTheChunkDecoder) {
  const DecoderCase &c = GetParam();
  Bytes code;
  int64_t decoded = 0;
  int32_t fileRow = 0;
  ASSERT_TRUE(StripOf(Tif(c.file), &code, &decoded, &fileRow)) << c.file;
  int32_t rowBytes = c.rowBytes ? c.rowBytes : fileRow;
  int64_t outBytes = decoded / rowBytes * rowBytes;
  std::string scratch = ScratchPath(std::string("lzwstream-code-") + c.file);
  struct Variant {
    std::string name;
    Bytes code;
    int64_t outBytes;
  };
  std::vector<Variant> variants = {{"whole", code, outBytes},
                                   {"asked for more", code, outBytes + 40 * (int64_t)rowBytes},
                                   {"asked for fewer", code, outBytes / 2 / rowBytes * rowBytes}};
  for (size_t cut : {code.size() / 7, code.size() / 2, code.size() - 3, (size_t)1, (size_t)0}) {
    variants.push_back({"cut to " + std::to_string(cut),
                        Bytes(code.begin(), code.begin() + (long)cut), outBytes});
  }
  uint32_t seed = 5;
  for (size_t place : {(size_t)2, code.size() / 5, code.size() * 4 / 5}) {
    Bytes garbled = code;
    for (size_t i = place; i < place + 24 && i < garbled.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      garbled[i] = (uint8_t)(seed >> 16);
    }
    variants.push_back({"garbled at " + std::to_string(place), garbled, outBytes});
  }
  for (const Variant &v : variants) {
    std::string what = std::string(c.file) + ", " + v.name;
    Compared compared = CompareDecoders(v.code, v.outBytes, rowBytes, scratch);
    EXPECT_TRUE(compared.sameBytes) << what << ": first difference at " << compared.firstDifference;
    EXPECT_EQ(compared.streamDamaged, compared.chunkDamaged) << what;
    EXPECT_EQ(compared.measuredWhole, !compared.chunkDamaged) << what;
  }
  unlink(scratch.c_str());
}

const DecoderCase kDecoderCases[] = {
    {"rgb_photo", 0},   {"rgb_flat", 0},        {"grey_narrow_flat", 0}, {"grey_old_style", 0},
    {"large_grey", 0},  {"large_grey", 7},      {"large_grey", 300001},  {"no_clear", 0},
    {"no_clear", 5},    {"large_rgb_pred", 0},  {"bilevel_white", 0},
};
INSTANTIATE_TEST_SUITE_P(Strips, LzwStreamDecoderCase, ::testing::ValuesIn(kDecoderCases),
                         [](const ::testing::TestParamInfo<DecoderCase> &info) {
                           return CaseName(info.param.file) + "_rows" +
                                  std::to_string(info.param.rowBytes);
                         });

}  // namespace
