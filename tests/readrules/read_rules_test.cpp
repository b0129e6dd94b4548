// The rules of the baseline pixel reads, one row per profile and case: the
// result, both error values, the progress positions the host's callback saw,
// which DIB rows were stored and which kept the pre-fill, the pad bytes of
// the stored rows, the Escape posted on a stop, through the memory DIB, the
// DIB file (store kind 2), the embedded-TIFF export and the row stream.
// Pixels of the stored rows are libtiff's decoding of the intact file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "codec_binding.h"
#include "interface/module.h"
#include "ridoru32.h"
#include "rules_support.h"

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

const uint8_t kFill = 0xCC;
const int32_t kOffset = 40;
// A memory store this large reports progress whatever the image.
const int32_t kProgressStore = 800000;

// ---------------------------------------------------------------- fixtures

// Text-like strokes on white (0 is black in the files' WhiteIsZero sense
// inverted: a 1 bit is black), a different pattern in every strip.
Bytes Bilevel(uint32_t width, uint32_t height, uint32_t seed) {
  uint32_t rowBytes = (width + 7) / 8;
  Bytes pixels((size_t)rowBytes * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = (x * 7 + y * 13 + seed) % 29;
      bool black = v < 6 || ((x / 9 + y / 5 + seed) % 7 == 0);
      if (black) pixels[(size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  return pixels;
}

// A grey picture with flat stretches (PackBits runs) and gradients.
Bytes Grey(uint32_t width, uint32_t height) {
  Bytes pixels((size_t)width * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      pixels[(size_t)y * width + x] = (uint8_t)(x < width / 3 ? 40 + y * 5 : (x * 11 + y * 7) & 0xFF);
  return pixels;
}

enum Profile {
  kUncompressed,
  kPackBits,
  kGroup4,
  kGroup3,
  kJpeg,
  kJpegWrongLastStrip,   // its last strip holds 16 rows where 8 are left
  kFourPlanes,
  kPackBitsAcrossRows,   // a run that goes on past a row's end
};

const char *ProfileName(Profile p) {
  static const char *names[] = {"uncompressed", "packbits", "g4",     "g3",
                                "jpeg",         "jpeg-wrong-last", "planes4", "packbits-across"};
  return names[p];
}

Picture PictureOf(Profile profile) {
  Picture p;
  switch (profile) {
    case kUncompressed:
    case kPackBits:
      p.width = 21, p.height = 20, p.rowsPerStrip = 8;
      p.compression = profile == kPackBits ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
      p.pixels = Grey(p.width, p.height);
      break;
    case kGroup4:
    case kGroup3:
      p.width = 50, p.height = 20, p.rowsPerStrip = 8, p.bits = 1, p.photometric = 0;
      p.compression = profile == kGroup4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
      p.group3Options = GROUP3OPT_FILLBITS;
      p.pixels = Bilevel(p.width, p.height, 3);
      break;
    case kJpeg:
    case kJpegWrongLastStrip:
      p.width = 21, p.height = 48, p.rowsPerStrip = 16, p.compression = COMPRESSION_JPEG;
      p.pixels = TestPattern(p.width, p.height, 1, 4);
      break;
    case kFourPlanes:
      p.width = 13, p.height = 10, p.rowsPerStrip = 4, p.bits = 1, p.samples = 4;
      p.planar = PLANARCONFIG_SEPARATE;
      p.pixels = Bilevel(p.width, p.height * 4, 8);
      break;
    case kPackBitsAcrossRows:
      p.width = 8, p.height = 3, p.rowsPerStrip = 3, p.compression = COMPRESSION_PACKBITS;
      break;
  }
  return p;
}

struct Fixture {
  std::string path;      // the file the module reads
  std::string intact;    // the file libtiff's rows come from
  std::vector<Bytes> strips;
  bool ok = false;
};

// The files of a profile, made once per program.
const Fixture &FixtureOf(Profile profile) {
  static std::vector<Fixture> made(8);
  Fixture &f = made[profile];
  if (f.ok) return f;
  Picture p = PictureOf(profile);
  f.intact = ScratchDir() + "/" + ProfileName(profile) + "-intact.tif";
  f.path = f.intact;
  if (profile == kPackBitsAcrossRows) {
    // A run of 12 bytes for the first 8-byte row, 16 literal bytes, a no-op
    // header. Read as one stream (libtiff) the run's last 4 bytes begin
    // row 1.
    Bytes strip = {0xF5, 0xAA, 0x0F};
    for (uint8_t i = 1; i <= 16; ++i) strip.push_back(i);
    strip.push_back(0x80);
    f.ok = WriteRawStrips(f.path, p, {strip});
    f.strips = {strip};
    return f;
  }
  if (!WritePicture(f.intact, p)) return f;
  f.strips = RawStrips(f.intact);
  if (profile == kJpegWrongLastStrip) {
    TiffJpegFile file = ReadTiffJpeg(f.intact);
    file.height = 40;
    f.path = ScratchDir() + "/jpeg-wrong-last.tif";
    if (!file.ok || !WriteTiffJpeg(f.path, file)) return f;
  }
  f.ok = true;
  return f;
}

// The file as an embedded TIFF: 1000 bytes of something else before it.
std::string Embedded(const Fixture &f, uint32_t *base) {
  *base = 1000;
  Bytes whole(*base, 0x5A);
  Bytes tiff = ReadWholeFile(f.path);
  whole.insert(whole.end(), tiff.begin(), tiff.end());
  std::string path = f.path + ".embedded";
  WriteWholeFile(path, whole);
  return path;
}

// ---------------------------------------------------------------- the table

enum Route { kMemory, kMemoryProgress, kFileStore, kEmbedded, kStream };

enum Fault { kNoFault, kCcittStrip1Unopened, kJpegStrip1FailsAfter5 };

// What a run of rows holds: libtiff's rows from source on, the pre-fill
// (never written), or coded white.
enum RowKind { kLibtiff, kPrefill, kWhite, kBytes };

// Rows of the PackBits run across rows as the baseline unpacks them.
const Bytes kAcrossRows[] = {
    Bytes(8, 0xAA), {1, 2, 3, 4, 5, 6, 7, 8}, {10, 11, 12, 13, 14, 15, 16, 0x80}};
struct Span {
  int32_t first, count;
  RowKind kind;
  int32_t source;        // kLibtiff: the image row of the first; kBytes: the first of kAcrossRows
};

enum Pad { kPadZero, kPadKept };

struct RuleCase {
  const char *name;
  Profile profile;
  Route route;
  Fault fault;
  int32_t stopAt;                  // the progress position at which the host stops, or -1
  int32_t result, errorCode, lastError;
  std::vector<int32_t> progress;   // every position the callback saw
  std::vector<Span> rows;          // DIB rows, or the rows handed to the stream
  Pad pad;
  int32_t escapes;                 // Escape characters posted
};

std::ostream &operator<<(std::ostream &out, const RuleCase &c) { return out << c.name; }

struct Observed {
  int32_t header = 0, result = 0, errorCode = 0, lastError = 0, hostError = 0;
  std::vector<int32_t> progress;
  int32_t stride = 0, width = 0, height = 0, rowBytes = 0;
  Bytes dib;                       // the stored rows, bottom-up, from the offset on
  std::vector<Bytes> streamRows;
  std::vector<int32_t> streamIndexes;
  std::vector<std::vector<intptr_t>> posted;
};

std::vector<int32_t> positions;
int32_t stopPosition = -1;
int32_t WINAPI RecordProgress(int32_t, int32_t, int32_t current) {
  positions.push_back(current);
  return current == stopPosition ? 1 : 0;
}

struct StreamSink {
  Observed *seen;
};
int32_t __cdecl TakeStreamRow(const uint8_t *row, intptr_t value, int32_t index, int32_t) {
  Observed &seen = *reinterpret_cast<StreamSink *>(value)->seen;
  seen.streamRows.emplace_back(row, row + seen.rowBytes);
  seen.streamIndexes.push_back(index);
  return 1;
}

Observed ReadCase(const RuleCase &c, const Fixture &f) {
  Observed seen;
  std::string path = f.path;
  uint32_t base = 0;
  if (c.route == kEmbedded) path = Embedded(f, &base);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return seen;
  positions.clear();
  stopPosition = c.stopAt;
  TakePostedMessages();
  ErrorCode = 0;
  LastError = 0;
  if (c.route == kStream) {
    Picture p = PictureOf(c.profile);
    seen.rowBytes = c.profile == kFourPlanes ? (int32_t)(p.width + 1) / 2
                                             : (int32_t)((p.width * p.bits * p.samples + 7) / 8);
    StreamSink sink = {&seen};
    ixoSetWaitingCallback(RecordProgress);
    seen.result = ixoDecodeImg(fd, 0, 0, TakeStreamRow, reinterpret_cast<intptr_t>(&sink), 0);
  } else {
    ImageInfo info = ImageInfo();
    seen.header = c.route == kEmbedded ? ixoReadHeaderExt(fd, &info, 0, (int32_t)base)
                                       : ixoReadHeader(fd, &info, 0);
    seen.width = info.width;
    seen.height = info.height;
    seen.stride = info.lineBytes;
    seen.rowBytes = (info.width * info.bitCount + 7) / 8;
    int32_t bytes = kOffset + info.lineBytes * info.height;
    int32_t size = c.route == kMemoryProgress ? kProgressStore : bytes;
    Bytes memory((size_t)size, kFill);
    std::string storePath = ScratchDir() + "/store.bin";
    int storeFd = -1;
    PixelStore store = PixelStore();
    store.size = size;
    if (c.route == kFileStore) {
      WriteWholeFile(storePath, Bytes((size_t)bytes, kFill));
      storeFd = open(storePath.c_str(), O_RDWR);
      store.kind = kStoreFile;
      store.location = (uintptr_t)storeFd;
    } else {
      store.kind = kStoreAddress;
      store.location = (uintptr_t)memory.data();
    }
    ixoSetWaitingCallback(RecordProgress);
    seen.result = c.route == kEmbedded
                      ? ixoReadDIBImgExt(fd, &store, kOffset, (int32_t)base, 0)
                      : ixoReadDIBImg(fd, &store, kOffset);
    if (c.route == kFileStore) {
      close(storeFd);
      memory = ReadWholeFile(storePath);
    }
    if ((int32_t)memory.size() >= bytes) seen.dib.assign(memory.begin() + kOffset, memory.begin() + bytes);
  }
  seen.errorCode = ErrorCode;
  seen.lastError = LastError;
  seen.hostError = ixoGetError();
  seen.progress = positions;
  seen.posted = TakePostedMessages();
  ixoSetWaitingCallback(nullptr);
  close(fd);
  return seen;
}

// The bytes a span's row must hold, without its pad.
Bytes Expected(const Span &span, int32_t i, const std::vector<Bytes> &oracle, int32_t rowBytes,
               uint8_t white) {
  switch (span.kind) {
    case kLibtiff:
      return oracle[(size_t)(span.source + i)];
    case kPrefill:
      return Bytes((size_t)rowBytes, kFill);
    case kWhite:
      return Bytes((size_t)rowBytes, white);
    case kBytes:
      return kAcrossRows[span.source + i];
  }
  return {};
}

class ReadRules : public ::testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(BindCodecsForTest()) << "the codec libraries are not bound"; }
  void TearDown() override { RemoveFaults(); }
};

TEST_P(ReadRules, Holds) {
  const RuleCase &c = GetParam();
  const Fixture &f = FixtureOf(c.profile);
  ASSERT_TRUE(f.ok) << "fixture " << ProfileName(c.profile);
  std::vector<Bytes> oracle = OracleRows(f.intact);
  ASSERT_FALSE(oracle.empty()) << "libtiff cannot decode " << f.intact;
  StripFaults faults;
  if (c.fault == kCcittStrip1Unopened) faults.ccittUnopened = f.strips.at(1);
  if (c.fault == kJpegStrip1FailsAfter5) {
    faults.jpegFailing = f.strips.at(1);
    faults.jpegGoodLines = 5;
  }
  InstallFaults(faults);
  Observed seen = ReadCase(c, f);
  RemoveFaults();

  EXPECT_EQ(seen.result, c.result);
  EXPECT_EQ(seen.errorCode, c.errorCode);
  EXPECT_EQ(seen.lastError, c.lastError);
  EXPECT_EQ(seen.hostError, c.result ? 0 : c.lastError);
  EXPECT_EQ(seen.progress, c.progress);
  int32_t escapes = 0;
  for (const auto &m : seen.posted) {
    EXPECT_EQ(m, (std::vector<intptr_t>{0x0102, 27, 1})) << "a message other than Escape";
    ++escapes;
  }
  EXPECT_EQ(escapes, c.escapes);

  // Coded white as the host holds it: WhiteIsZero bilevel rows are inverted.
  const uint8_t white = 0xFF;
  if (c.route == kStream) {
    std::vector<int32_t> indexes;
    size_t at = 0;
    for (const Span &span : c.rows) {
      for (int32_t i = 0; i < span.count; ++i, ++at) {
        indexes.push_back(span.first + i);
        if (at >= seen.streamRows.size()) continue;
        EXPECT_EQ(seen.streamRows[at], Expected(span, i, oracle, seen.rowBytes, white))
            << "stream row " << span.first + i;
      }
    }
    EXPECT_EQ(seen.streamIndexes, indexes);
    return;
  }
  ASSERT_EQ(seen.header, 1);
  ASSERT_EQ(seen.dib.size(), (size_t)seen.stride * seen.height);
  int32_t covered = 0;
  for (const Span &span : c.rows) {
    for (int32_t i = 0; i < span.count; ++i) {
      int32_t r = span.first + i;
      ASSERT_LT(r, seen.height);
      const uint8_t *row = seen.dib.data() + (size_t)(seen.height - 1 - r) * seen.stride;
      EXPECT_EQ(Bytes(row, row + seen.rowBytes), Expected(span, i, oracle, seen.rowBytes, white))
          << "DIB row " << r;
      uint8_t pad = span.kind == kPrefill ? kFill : c.pad == kPadKept ? kFill : 0;
      EXPECT_EQ(Bytes(row + seen.rowBytes, row + seen.stride),
                Bytes((size_t)(seen.stride - seen.rowBytes), pad))
          << "pad bytes of DIB row " << r;
      ++covered;
    }
  }
  EXPECT_EQ(covered, seen.height) << "the case names every row";
}

// Shorthands for the table.
Span Lib(int32_t first, int32_t count, int32_t source = -1) {
  return Span{first, count, kLibtiff, source < 0 ? first : source};
}
Span Fill(int32_t first, int32_t count) { return Span{first, count, kPrefill, 0}; }
Span White(int32_t first, int32_t count) { return Span{first, count, kWhite, 0}; }

const RuleCase kCases[] = {
    // Uncompressed and PackBits: progress on rows 0, 8, 16, ...; a stop at 8
    // keeps rows 0 to 7; memory rows keep their pad bytes, a DIB file gets
    // whole rows with zero pads.
    {"uncompressed_memory", kUncompressed, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadKept, 0},
    {"uncompressed_stop8_memory", kUncompressed, kMemoryProgress, kNoFault, 8, 0, 8, 4,
     {0, 0, 8, 19}, {Lib(0, 8), Fill(8, 12)}, kPadKept, 0},
    {"uncompressed_stop8_file", kUncompressed, kFileStore, kNoFault, 8, 0, 8, 4,
     {0, 0, 8, 19}, {Lib(0, 8), Fill(8, 12)}, kPadZero, 0},
    {"uncompressed_file", kUncompressed, kFileStore, kNoFault, -1, 1, 0, 0,
     {0, 0, 8, 16, 19}, {Lib(0, 20)}, kPadZero, 0},
    {"uncompressed_stream", kUncompressed, kStream, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadKept, 0},
    {"packbits_memory", kPackBits, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadKept, 0},
    {"packbits_stop8_memory", kPackBits, kMemoryProgress, kNoFault, 8, 0, 8, 4,
     {0, 0, 8, 19}, {Lib(0, 8), Fill(8, 12)}, kPadKept, 0},
    {"packbits_stop8_file", kPackBits, kFileStore, kNoFault, 8, 0, 8, 4,
     {0, 0, 8, 19}, {Lib(0, 8), Fill(8, 12)}, kPadZero, 0},
    {"packbits_stream", kPackBits, kStream, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadKept, 0},
    // CCITT: progress every third row stored; a stop at 6 keeps rows 0 to 5;
    // pads are zero in both stores.
    {"g4_memory", kGroup4, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadZero, 0},
    {"g4_stop6_memory", kGroup4, kMemoryProgress, kNoFault, 6, 0, 8, 4,
     {0, 3, 6, 19}, {Lib(0, 6), Fill(6, 14)}, kPadZero, 0},
    {"g4_stop6_file", kGroup4, kFileStore, kNoFault, 6, 0, 8, 4,
     {0, 3, 6, 19}, {Lib(0, 6), Fill(6, 14)}, kPadZero, 0},
    {"g3_memory", kGroup3, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadZero, 0},
    {"g3_stop6_memory", kGroup3, kMemoryProgress, kNoFault, 6, 0, 8, 4,
     {0, 3, 6, 19}, {Lib(0, 6), Fill(6, 14)}, kPadZero, 0},
    {"g3_stop6_file", kGroup3, kFileStore, kNoFault, 6, 0, 8, 4,
     {0, 3, 6, 19}, {Lib(0, 6), Fill(6, 14)}, kPadZero, 0},
    // A CCITT strip that cannot be opened: its rows are coded white and the
    // read fails as damaged data, in the stream as well.
    {"g4_unopened_memory", kGroup4, kMemory, kCcittStrip1Unopened, -1, 0, 1, 4, {},
     {Lib(0, 8), White(8, 8), Lib(16, 4)}, kPadZero, 0},
    {"g4_unopened_file", kGroup4, kFileStore, kCcittStrip1Unopened, -1, 0, 1, 4,
     {0, 3, 6, 9, 12, 15, 18, 19}, {Lib(0, 8), White(8, 8), Lib(16, 4)}, kPadZero, 0},
    {"g4_unopened_stream", kGroup4, kStream, kCcittStrip1Unopened, -1, 0, 1, 4, {},
     {Lib(0, 8), White(8, 8), Lib(16, 4)}, kPadZero, 0},
    {"g4_stream", kGroup4, kStream, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadZero, 0},
    {"g3_stream", kGroup3, kStream, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadZero, 0},
    // JPEG: progress before rows 0, 8, 16, ... and a final step at the last
    // row; a stop at 16 keeps rows 0 to 15 and posts one Escape.
    {"jpeg_memory", kJpeg, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 48)}, kPadZero, 0},
    {"jpeg_stop16_memory", kJpeg, kMemoryProgress, kNoFault, 16, 0, 8, 4,
     {0, 0, 8, 16, 47, 47}, {Lib(0, 16), Fill(16, 32)}, kPadZero, 1},
    {"jpeg_stop16_file", kJpeg, kFileStore, kNoFault, 16, 0, 8, 4,
     {0, 0, 8, 16, 47, 47}, {Lib(0, 16), Fill(16, 32)}, kPadZero, 1},
    // Strip 2 fails after 5 rows: strip 3's rows follow the rows stored. The
    // memory DIB takes rows one by one; with progress they come in groups of
    // 8 and the failing group stores nothing.
    {"jpeg_strip2_fails_memory", kJpeg, kMemory, kJpegStrip1FailsAfter5, -1, 0, 16384, 4, {},
     {Lib(0, 21), Lib(21, 16, 32), Fill(37, 11)}, kPadZero, 0},
    {"jpeg_strip2_fails_file", kJpeg, kFileStore, kJpegStrip1FailsAfter5, -1, 0, 16384, 4,
     {0, 0, 8, 16, 24, 47, 47}, {Lib(0, 16), Lib(16, 16, 32), Fill(32, 16)}, kPadZero, 0},
    // A last strip with more rows than are left fails the read.
    {"jpeg_wrong_last_strip_memory", kJpegWrongLastStrip, kMemory, kNoFault, -1, 0, 16384, 4, {},
     {Lib(0, 32), Fill(32, 8)}, kPadZero, 0},
    {"jpeg_stream_refused", kJpeg, kStream, kNoFault, -1, 0, 5, 4, {}, {}, kPadZero, 0},
    // An embedded TIFF: the CCITT strips are found from the base, the JPEG
    // strips and tables are looked for without it.
    {"g4_embedded", kGroup4, kEmbedded, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 20)}, kPadZero, 0},
    {"jpeg_embedded", kJpeg, kEmbedded, kNoFault, -1, 0, 1, 4, {}, {Fill(0, 48)}, kPadZero, 0},
    // Four one-bit planes as 4-bit pixels.
    {"planes4_memory", kFourPlanes, kMemory, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 10)}, kPadKept, 0},
    {"planes4_file", kFourPlanes, kFileStore, kNoFault, -1, 1, 0, 0, {0, 0, 8, 9}, {Lib(0, 10)},
     kPadZero, 0},
    {"planes4_stream", kFourPlanes, kStream, kNoFault, -1, 1, 0, 0, {}, {Lib(0, 10)}, kPadZero, 0},
    // A PackBits run past a row's end: each row is unpacked on its own. The
    // rest of a repeat run is dropped; a literal run stops at the row's end
    // and its next byte is read as the next row's header.
    {"packbits_across_memory", kPackBitsAcrossRows, kMemory, kNoFault, -1, 1, 0, 0, {},
     {Span{0, 3, kBytes, 0}}, kPadKept, 0},
    {"packbits_across_stream", kPackBitsAcrossRows, kStream, kNoFault, -1, 1, 0, 0, {},
     {Span{0, 3, kBytes, 0}}, kPadKept, 0},
};

INSTANTIATE_TEST_SUITE_P(Baseline, ReadRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RuleCase> &info) {
                           return std::string(info.param.name);
                         });

// An A4 page at 300 dpi in one Group 4 strip streams in bounded memory, its
// rows those libtiff decodes.
TEST(ReadRulesHeap, A4Group4PageStreamsInLittleHeap) {
  ASSERT_TRUE(BindCodecsForTest());
  Picture p;
  p.width = 2480, p.height = 3508, p.rowsPerStrip = 3508, p.bits = 1, p.photometric = 0;
  p.compression = COMPRESSION_CCITTFAX4;
  p.pixels = Bilevel(p.width, p.height, 11);
  std::string path = ScratchDir() + "/a4-g4.tif";
  ASSERT_TRUE(WritePicture(path, p));
  std::vector<Bytes> oracle = OracleRows(path);
  ASSERT_EQ(oracle.size(), 3508u);
  Observed seen;
  seen.rowBytes = 310;
  seen.streamRows.reserve(3508);
  for (int i = 0; i < 3508; ++i) seen.streamRows.emplace_back(310);
  seen.streamIndexes.reserve(3508);
  // Rows land in room taken before the count starts.
  struct Fixed {
    std::vector<Bytes> *rows;
    int32_t taken;
  } fixed = {&seen.streamRows, 0};
  auto take = [](const uint8_t *row, intptr_t value, int32_t index, int32_t) -> int32_t {
    Fixed &f = *reinterpret_cast<Fixed *>(value);
    if (index == f.taken && index < 3508) memcpy((*f.rows)[(size_t)index].data(), row, 310);
    ++f.taken;
    return 1;
  };
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int32_t result;
  int64_t peak;
  {
    HeapWatch watch;
    result = ixoDecodeImg(fd, 0, 0, take, reinterpret_cast<intptr_t>(&fixed), 0);
    peak = watch.PeakBytes();
  }
  close(fd);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fixed.taken, 3508);
  for (size_t r = 0; r < oracle.size(); ++r) {
    ASSERT_EQ(seen.streamRows[r], oracle[r]) << "row " << r;
  }
  if (kCountsHeap) {
    EXPECT_LE(peak, 200 * 1024) << "peak heap of the stream";
  }
}

}  // namespace
