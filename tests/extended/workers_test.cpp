// Chunks decoded on several workers at once: images large enough to be read
// in more than one window of chunks give libtiff's picture, and the same
// bytes, error values and streamed rows as a read on the calling thread
// alone -- also when a chunk in a later window is damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/module.h"
#include "interface/workers.h"

namespace {

// One way of storing the same image. tileSide decides between tiles and strips, and rowsPerStrip
// is read only when tileSide is 0. The name becomes both the test's name and part of its scratch
// file names, so it must be unique and made of letters, digits and underscores.
struct BigCase {
  const char *name;
  uint16_t compression;
  uint16_t predictor;
  uint16_t planar;
  uint32_t tileSide;      // 0: strips of rowsPerStrip rows
  uint32_t rowsPerStrip;
};

// 1600 x 1800 RGB: 8.6 MB decoded, more than one window.
const uint32_t kWidth = 1600, kHeight = 1800;

const BigCase kBigCases[] = {
    {"lzw_predictor_strips_of_one_row", COMPRESSION_LZW, 2, PLANARCONFIG_CONTIG, 0, 1},
    {"deflate_tiles_64", COMPRESSION_ADOBE_DEFLATE, 1, PLANARCONFIG_CONTIG, 64, 0},
    {"lzw_separate_planes", COMPRESSION_LZW, 1, PLANARCONFIG_SEPARATE, 0, 8},
    {"packbits_tiles_48", COMPRESSION_PACKBITS, 1, PLANARCONFIG_CONTIG, 48, 0},
    // Chunky PackBits stays on the reading thread; its planes go to workers.
    {"packbits_separate_tiles_48", COMPRESSION_PACKBITS, 1, PLANARCONFIG_SEPARATE, 48, 0},
    {"none_separate_tiles_80", COMPRESSION_NONE, 1, PLANARCONFIG_SEPARATE, 80, 0},
    {"jpeg_tiles_64", COMPRESSION_JPEG, 1, PLANARCONFIG_CONTIG, 64, 0},
    // A band of two 3 MB tiles and its rows is more than a window holds:
    // each band is decoded in parts, and the lower band's tiles reach far
    // below the image.
    {"lzw_tiles_1024_bands_in_parts", COMPRESSION_LZW, 1, PLANARCONFIG_CONTIG, 1024, 0},
};

// A slanted gradient with 0 to 7 of noise on top, computed from the position alone so that any
// chunk can be filled on its own. Sums above 255 wrap in the cast. Sample(7, 0, 0) is 7 / 7 = 1
// plus a noise of 2, so 3.
uint8_t Sample(uint32_t x, uint32_t y, int s) {
  uint32_t noise = (x * 2654435761u ^ y * 40503u ^ (uint32_t)s * 977u) >> 29;
  return (uint8_t)((x * (s + 1) + y * (3 - s)) / 7 + noise);
}

// Writes the case's image with libtiff. Chunk cut (if not -1) is stored
// with only its first half: a coded stream that ends early, or
// uncompressed rows that stop halfway (a JPEG tile with its first two bytes).
bool WriteBig(const BigCase &c, const std::string &path, int32_t cut) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  // The predictor tag belongs to the codec, so libtiff knows it only once the compression has been
  // set.
  if (c.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
  if (c.tileSide) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tileSide);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tileSide);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
  }
  // With separate planes each chunk holds one sample per pixel and the whole grid of chunks is
  // written three times, once per plane; otherwise a single grid holds all three samples together.
  bool separate = c.planar == PLANARCONFIG_SEPARATE;
  int planes = separate ? 3 : 1;
  int samples = separate ? 1 : 3;
  uint32_t chunkWidth = c.tileSide ? c.tileSide : kWidth;
  uint32_t chunkRows = c.tileSide ? c.tileSide : c.rowsPerStrip;
  std::vector<uint8_t> chunk((size_t)chunkWidth * chunkRows * samples);
  // Both counts round up, so that a partly filled chunk at the right or bottom edge is counted:
  // 1600 pixels in tiles of 48 take 34 across, not 33.
  uint32_t across = (kWidth + chunkWidth - 1) / chunkWidth;
  uint32_t down = (kHeight + chunkRows - 1) / chunkRows;
  bool ok = true;
  for (int p = 0; p < planes; ++p)
    for (uint32_t d = 0; d < down; ++d)
      for (uint32_t a = 0; a < across; ++a) {
        // A tile is stored at its full height even at the bottom edge, while a last strip is cut
        // to the rows that are left.
        uint32_t rows = c.tileSide ? chunkRows : std::min(chunkRows, kHeight - d * chunkRows);
        // The buffer is shared by all chunks. Without the clearing, the part of an edge tile
        // outside the picture would hold samples of the tile before it.
        std::fill(chunk.begin(), chunk.end(), 0);
        for (uint32_t r = 0; r < rows; ++r)
          for (uint32_t i = 0; i < chunkWidth; ++i) {
            uint32_t x = a * chunkWidth + i, y = d * chunkRows + r;
            if (x >= kWidth || y >= kHeight) continue;
            for (int s = 0; s < samples; ++s)
              chunk[((size_t)r * chunkWidth + i) * samples + s] = Sample(x, y, separate ? p : s);
          }
        // libtiff numbers chunks left to right, then down, then plane by plane. Separate tiles of
        // 80 are 20 across and 23 down, so the second plane starts at chunk 460.
        uint32_t index = (uint32_t)p * across * down + d * across + a;
        tmsize_t bytes = (tmsize_t)((size_t)chunkWidth * rows * samples);
        // The write stands before "&& ok", so it runs even after an earlier failure, and one
        // failure keeps ok false to the end.
        ok = (c.tileSide ? TIFFWriteEncodedTile(tif, index, chunk.data(), bytes)
                         : TIFFWriteEncodedStrip(tif, index, chunk.data(), bytes)) >= 0 && ok;
      }
  // Closing writes the directory, which the second pass below needs to open the file again.
  TIFFClose(tif);
  if (!ok || cut < 0) return ok;
  // Rewrite every chunk raw, chunk cut with half of its bytes.
  TIFF *in = TIFFOpen(path.c_str(), "r");
  std::string cutPath = path + ".cut";
  TIFF *out = TIFFOpen(cutPath.c_str(), "w");
  if (!in || !out) return false;
  uint32_t count = c.tileSide ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  uint64_t *sizes = nullptr;
  // The array of sizes belongs to libtiff and lasts only while the input stays open.
  TIFFGetField(in, c.tileSide ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes);
  // TIFFGetField writes through an untyped pointer, so the variable must have the tag's own width:
  // 32 bits for these two, 16 for the tags of the next loop.
  for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) {
    uint32_t v = 0;
    TIFFGetField(in, tag, &v);
    TIFFSetField(out, tag, v);
  }
  // Compression has to come before the predictor in this list, since setting it is what makes the
  // predictor tag known to the output. A codec without a predictor fails the get, and the tag is
  // then left out.
  for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC,
                       TIFFTAG_PLANARCONFIG, TIFFTAG_COMPRESSION, TIFFTAG_PREDICTOR}) {
    uint16_t v = 0;
    if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
  }
  uint32_t tablesCount = 0;
  void *tables = nullptr;
  // The JPEG tiles share their tables through this tag. Raw tiles copied without it would all be
  // undecodable, not just the cut one.
  if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesCount, &tables) && tablesCount) {
    TIFFSetField(out, TIFFTAG_JPEGTABLES, tablesCount, tables);
  }
  if (c.tileSide) {
    TIFFSetField(out, TIFFTAG_TILEWIDTH, c.tileSide);
    TIFFSetField(out, TIFFTAG_TILELENGTH, c.tileSide);
  } else {
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
  }
  std::vector<uint8_t> raw;
  for (uint32_t i = 0; i < count && ok; ++i) {
    // Sized from the stored byte count, so the chunk is read whole; only the write is shortened.
    // The byte count in the new file is then the shortened one, and the chunk looks complete but
    // ends early.
    raw.resize((size_t)sizes[i]);
    tmsize_t got = c.tileSide ? TIFFReadRawTile(in, i, raw.data(), (tmsize_t)raw.size())
                              : TIFFReadRawStrip(in, i, raw.data(), (tmsize_t)raw.size());
    // A JPEG datastream cut short still decodes (the rest comes grey, as
    // libjpeg gives it); one of nothing but its start-of-image marker does not.
    tmsize_t half = c.compression == COMPRESSION_JPEG ? 2 : got / 2;
    tmsize_t keep = (int32_t)i == cut ? half : got;
    ok = got > 0 && (c.tileSide ? TIFFWriteRawTile(out, i, raw.data(), keep)
                                : TIFFWriteRawStrip(out, i, raw.data(), keep)) >= 0;
  }
  TIFFClose(in);
  TIFFClose(out);
  // The cut copy replaces the first file only after both handles are closed and every chunk was
  // copied.
  return ok && rename(cutPath.c_str(), path.c_str()) == 0;
}

// Both ways of reading one file under the same worker limit: the whole DIB and the streamed rows.
struct Reading {
  ModuleRead dib;
  DecodedRows rows;
};

// Callers pass 1 for the single-thread reading and 0 for the one on several workers. The limit
// goes back to 0 at the end, so that a reading on one thread does not hold back those that follow.
Reading ReadOn(int32_t workers, const std::string &path) {
  LimitWorkers(workers);
  Reading reading;
  reading.dib = ReadWithModule(path, ReadRequest());
  // The bytes of one row of 8-bit RGB: 3 * 1600 = 4800.
  reading.rows = DecodeWithModule(path, 3 * (int32_t)kWidth);
  LimitWorkers(0);
  return reading;
}

// Takes the single-thread reading as the expected side. Both DIBs are compared whole, so after a
// failed read the bytes past the damage must agree too.
void ExpectSameReading(const Reading &one, const Reading &many) {
  EXPECT_EQ(many.dib.pixels.result, one.dib.pixels.result);
  EXPECT_EQ(many.dib.pixels.errorCode, one.dib.pixels.errorCode);
  EXPECT_EQ(many.dib.pixels.lastError, one.dib.pixels.lastError);
  EXPECT_TRUE(many.dib.dib.pixels == one.dib.dib.pixels) << "the DIBs differ";
  EXPECT_EQ(many.rows.outcome.result, one.rows.outcome.result);
  EXPECT_EQ(many.rows.outcome.lastError, one.rows.outcome.lastError);
  EXPECT_TRUE(many.rows.indexesInOrder);
  // A difference in row count ends this helper, not the test that called it.
  ASSERT_EQ(many.rows.rows.size(), one.rows.rows.size());
  EXPECT_TRUE(many.rows.rows == one.rows.rows) << "the streamed rows differ";
}

class ParallelChunks : public ::testing::TestWithParam<BigCase> {
 protected:
  // With fewer than two workers the test would compare a single-thread read with itself, so it is
  // skipped before its body runs.
  void SetUp() override {
    UseExtendedRead(true);
    if (WorkerCount() < 2) GTEST_SKIP() << "one processor: every read runs on one thread";
  }
};

TEST_P(ParallelChunks, SamePictureAsLibtiffAndAsOneWorker) {
  std::string path = ScratchPath(std::string(GetParam().name) + ".tif");
  ASSERT_TRUE(WriteBig(GetParam(), path, -1));
  Oracle oracle;
  std::string why;
  ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
  Reading many = ReadOn(0, path);
  ASSERT_EQ(many.dib.pixels.result, 1);
  ExpectSameDib(oracle.dib, many.dib.dib, "workers");
  ASSERT_EQ(many.rows.rows.size(), (size_t)kHeight);
  EXPECT_EQ(many.rows.outcome.result, 1);
  // The reading on workers has been held against libtiff above, so agreement here covers the
  // single-thread reading as well.
  ExpectSameReading(ReadOn(1, path), many);
}

TEST_P(ParallelChunks, DamageInALaterWindowAsOnOneWorker) {
  std::string good = ScratchPath(std::string(GetParam().name) + "-good.tif");
  std::string path = ScratchPath(std::string(GetParam().name) + "-cut.tif");
  ASSERT_TRUE(WriteBig(GetParam(), good, -1));
  // A chunk near the end of the first plane, past the first window.
  const BigCase &c = GetParam();
  uint32_t chunkWidth = c.tileSide ? c.tileSide : kWidth;
  uint32_t chunkRows = c.tileSide ? c.tileSide : c.rowsPerStrip;
  uint32_t across = (kWidth + chunkWidth - 1) / chunkWidth;
  uint32_t down = (kHeight + chunkRows - 1) / chunkRows;
  // The middle chunk of the last band but one. Tiles of 64 give (29 - 2) * 25 + 12 = 687; separate
  // tiles of 80 give 21 * 20 + 10 = 430, still below the 460 chunks of the first plane.
  int32_t cut = (int32_t)((down - 2) * across + across / 2);
  ASSERT_TRUE(WriteBig(c, path, cut));
  Reading many = ReadOn(0, path);
  EXPECT_EQ(many.dib.pixels.result, 0);
  EXPECT_EQ(many.dib.pixels.errorCode, 1);
  EXPECT_EQ(many.dib.pixels.lastError, 4);
  // Rows of the bands before the damaged one are libtiff's, in the DIB and
  // in the stream, which stops at the damaged band.
  Oracle oracle;
  std::string why;
  // The undamaged file gives the expected rows, as both hold the same image.
  ASSERT_TRUE(LibtiffDib(good, 0, false, &oracle, &why)) << why;
  // First row of the damaged band: 27 * 64 = 1728 for tiles of 64.
  int32_t bandTop = (int32_t)((down - 2) * chunkRows);
  // Samples rows instead of comparing each one. A step of 97 is no multiple of a chunk height
  // above one row, so the rows fall at varying places inside their chunks.
  for (int32_t r = 0; r < bandTop; r += 97) {
    ExpectSameRow(oracle.dib, r, TopRow(many.dib.dib, r), "dib row " + std::to_string(r));
  }
  // The stream must end on a band boundary: chunks of the damaged band that decode well still give
  // no rows.
  EXPECT_EQ(many.rows.rows.size(), (size_t)bandTop);
  // The size check above does not stop the test, and back() on an empty vector is undefined.
  if (!many.rows.rows.empty()) {
    ExpectSameRow(oracle.dib, bandTop - 1, many.rows.rows.back(), "last streamed row");
  }
  ExpectSameReading(ReadOn(1, path), many);
}

INSTANTIATE_TEST_SUITE_P(Images, ParallelChunks, ::testing::ValuesIn(kBigCases),
                         [](const ::testing::TestParamInfo<BigCase> &info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------- JPEG strips
//
// The baseline reader's JPEG strips, decoded on the workers and played back
// in order, leave the DIB, the result, the error values and the progress
// steps of a read on one thread: sound files of one and of several windows,
// a strip whose datastream does not start, one garbled in its middle, one
// whose end fails, one cut short, and a stop asked for in a later window.

namespace {

// The callback's three parameters carry no pointer to a caller's data, so the recorded steps and
// the stopping point are shared through these variables. ReadJpegOn sets both before each read.
std::vector<int32_t> jpegSteps;
int32_t jpegStopAt = -1;
// Records the step even when it asks for the stop, so the step that ended a read is the last one
// expected in the list. The vector has no lock, so steps must arrive one at a time.
int32_t WINAPI RecordJpegStep(int32_t, int32_t, int32_t current) {
  jpegSteps.push_back(current);
  return jpegStopAt >= 0 && current >= jpegStopAt ? 1 : 0;
}

enum class JpegDamage { kNone, kNoStart, kGarbledMiddle, kSecondFrame, kCutShort };

// A damagedStrip of -1 leaves the file intact, and a stopAt of -1 lets the read run to its end.
struct JpegStripCase {
  const char *name;
  uint32_t width, height;
  JpegDamage damage;
  int32_t damagedStrip;
  int32_t stopAt;
};

const JpegStripCase kJpegStripCases[] = {
    {"sound_small", 300, 200, JpegDamage::kNone, -1, -1},
    {"sound_several_windows", 2048, 1800, JpegDamage::kNone, -1, -1},
    {"strip_without_start", 2048, 1800, JpegDamage::kNoStart, 100, -1},
    {"strip_garbled", 2048, 1800, JpegDamage::kGarbledMiddle, 100, -1},
    // A frame header inside the scan: the rows after it come grey and the
    // datastream's end fails.
    {"strip_with_a_second_frame", 2048, 1800, JpegDamage::kSecondFrame, 100, -1},
    // A strip whose byte count was halved: its rows come grey, made up by
    // libjpeg after its data ended, and the read fails as for damaged data.
    {"strip_cut_short", 2048, 1800, JpegDamage::kCutShort, 100, -1},
    {"stop_in_a_later_window", 2048, 1800, JpegDamage::kNone, -1, 1500},
};

// Halves the byte count of one strip in the LONG StripByteCounts array of
// a little-endian classic TIFF's first directory.
bool HalveStripByteCount(const std::string &path, int32_t strip) {
  Bytes tiff;
  FILE *f = fopen(path.c_str(), "r+b");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) tiff.insert(tiff.end(), chunk, chunk + n);
  auto u16 = [&](size_t at) { return (uint32_t)tiff[at] | (uint32_t)tiff[at + 1] << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  bool ok = false;
  if (tiff.size() > 8 && tiff[0] == 'I') {
    size_t ifd = u32(4);
    for (uint32_t i = 0; i < u16(ifd) && !ok; ++i) {
      size_t entry = ifd + 2 + 12 * (size_t)i;
      if (u16(entry) != 279 || u16(entry + 2) != 4) continue;
      size_t at = u32(entry + 8) + 4 * (size_t)strip;
      uint32_t half = u32(at) / 2;
      uint8_t bytes[4] = {(uint8_t)half, (uint8_t)(half >> 8), (uint8_t)(half >> 16),
                          (uint8_t)(half >> 24)};
      ok = fseek(f, (long)at, SEEK_SET) == 0 && fwrite(bytes, 1, 4, f) == 4;
    }
  }
  return fclose(f) == 0 && ok;
}

bool WriteJpegStrips(const JpegStripCase &c, const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row((size_t)c.width * 3);
  bool ok = true;
  for (uint32_t y = 0; y < c.height && ok; ++y) {
    for (uint32_t x = 0; x < c.width; ++x)
      for (int s = 0; s < 3; ++s) row[(size_t)x * 3 + s] = Sample(x, y, s);
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  if (!ok || c.damagedStrip < 0) return ok;
  if (c.damage == JpegDamage::kCutShort) return HalveStripByteCount(path, c.damagedStrip);
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint64_t offset = TIFFGetStrileOffset(tif, (uint32_t)c.damagedStrip);
  uint64_t count = TIFFGetStrileByteCount(tif, (uint32_t)c.damagedStrip);
  TIFFClose(tif);
  FILE *f = fopen(path.c_str(), "r+b");
  if (!f || count < 64) return false;
  std::vector<uint8_t> patch;
  uint64_t at = offset;
  if (c.damage == JpegDamage::kNoStart) {
    patch.assign(4, 0);
  } else if (c.damage == JpegDamage::kGarbledMiddle) {
    at = offset + count / 2;
    for (int i = 0; i < 24; ++i) patch.push_back((uint8_t)(i * 37 + 11));
  } else {
    at = offset + count / 2;
    patch = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x08, 0x00, 0x03,
             0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  }
  fseek(f, (long)at, SEEK_SET);
  ok = fwrite(patch.data(), 1, patch.size(), f) == patch.size();
  fclose(f);
  return ok;
}

struct JpegReading {
  int32_t result = 0, errorCode = 0, lastError = 0;
  Bytes dib;
  std::vector<int32_t> steps;
};

// Reads the DIB once and keeps its outcome, bytes and progress steps. If the file cannot be opened
// or its header is refused, the reading comes back with result 0, no bytes and no steps.
JpegReading ReadJpegOn(int32_t workers, const std::string &path, int32_t stopAt) {
  JpegReading reading;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return reading;
  ImageInfo info = ImageInfo();
  if (!ixoReadHeader(fd, &info, 0)) {
    close(fd);
    return reading;
  }
  // Both readings start from the same fill, so rows that neither writes after a failure or a stop
  // compare equal, while a row written by only one of them shows up.
  reading.dib.assign((size_t)info.lineBytes * info.height, 0xA5);
  PixelStore store = {(int32_t)reading.dib.size(), kKindAddress, (uintptr_t)reading.dib.data()};
  jpegSteps.clear();
  jpegStopAt = stopAt;
  LimitWorkers(workers);
  ixoSetWaitingCallback(RecordJpegStep);
  Outcome outcome = Capture(ixoReadDIBImg(fd, &store, 0));
  LimitWorkers(0);
  close(fd);
  reading.result = outcome.result;
  reading.errorCode = outcome.errorCode;
  reading.lastError = outcome.lastError;
  // A copy, because the next reading clears the shared list.
  reading.steps = jpegSteps;
  return reading;
}

class ParallelJpegStrips : public ::testing::TestWithParam<JpegStripCase> {
 protected:
  void SetUp() override {
    UseExtendedRead(false);
    if (WorkerCount() < 2) GTEST_SKIP() << "one processor: every read runs on one thread";
  }
};

TEST_P(ParallelJpegStrips, AsOnOneThread) {
  const JpegStripCase &c = GetParam();
  std::string path = ScratchPath(std::string("jpeg-") + c.name + ".tif");
  ASSERT_TRUE(WriteJpegStrips(c, path));
  JpegReading one = ReadJpegOn(1, path, c.stopAt);
  JpegReading many = ReadJpegOn(0, path, c.stopAt);
  if (c.damage == JpegDamage::kNone && c.stopAt < 0) {
    EXPECT_EQ(one.result, 1);
  }
  if (c.stopAt >= 0 || c.damage == JpegDamage::kNoStart || c.damage == JpegDamage::kSecondFrame) {
    EXPECT_EQ(one.result, 0);
  }
  if (c.damage == JpegDamage::kCutShort) {
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.errorCode, 1);
    EXPECT_EQ(one.lastError, 4);
  }
  EXPECT_EQ(many.result, one.result);
  EXPECT_EQ(many.errorCode, one.errorCode);
  EXPECT_EQ(many.lastError, one.lastError);
  EXPECT_TRUE(many.dib == one.dib) << "the DIBs differ";
  EXPECT_EQ(many.steps, one.steps);
  if (c.damage == JpegDamage::kNone && c.stopAt < 0) {
    Oracle oracle;
    std::string why;
    ASSERT_TRUE(LibtiffDib(path, 0, false, &oracle, &why)) << why;
    EXPECT_TRUE(oracle.dib.pixels == many.dib) << "not libtiff's picture";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ParallelJpegStrips, ::testing::ValuesIn(kJpegStripCases),
                         [](const ::testing::TestParamInfo<JpegStripCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
