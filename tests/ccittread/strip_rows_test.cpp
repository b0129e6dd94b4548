// Where the rows of CCITT strips land, in the DIB and in the row stream:
// strips taller than the library's 16-bit row field, and damaged strips among
// sound ones. Files are made by netpbm and tiffcp at run time and compared
// with libtiff's decoding; the damage is done to the bytes tiffcp wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "../reading/reading_support.h"
#include "codec_binding.h"
#include "interface/module.h"

namespace {

// A bilevel PBM in which every row differs from its neighbours, the last
// rows white (a row that is never written is black in a zero-filled DIB),
// turned into an uncompressed TIFF by netpbm.
std::string MakeSource(int width, int height, bool minIsWhite) {
  std::string stem = ScratchPath("rows-" + std::to_string(width) + "x" + std::to_string(height));
  std::string tif = stem + (minIsWhite ? "-w.tif" : "-b.tif");
  if (access(tif.c_str(), F_OK) == 0) return tif;
  std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  std::vector<uint8_t> pbm(head.begin(), head.end());
  size_t rowBytes = ((size_t)width + 7) / 8;
  for (int r = 0; r < height; ++r) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width && r < height - 2; ++x)
      if ((r * 5 + x * 3) % 11 < 4 || (r % 97 == 0 && x % 2 == 0)) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    pbm.insert(pbm.end(), row.begin(), row.end());
  }
  WriteWholeFile(stem + ".pbm", pbm);
  EXPECT_TRUE(RunCommand(std::string("pnmtotiff ") + (minIsWhite ? "-miniswhite " : "") + stem +
                         ".pbm > " + tif + " 2>/dev/null"));
  return tif;
}

// Coded white as the host gets it: 1 bits for WhiteIsZero, 0 for BlackIsZero.
uint8_t CodedWhite(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  uint16_t photometric = 0;
  if (tif) {
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tif);
  }
  return photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
}

// ixoDecodeImg into rows and indexes, and the error values after it.
struct Streamed {
  int32_t result = 0, errorCode = 0, lastError = 0;
  std::vector<int32_t> indexes;
  std::vector<std::vector<uint8_t>> rows;
  int32_t rowBytes = 0;
};

int32_t __cdecl CollectRow(const uint8_t *row, intptr_t value, int32_t index, int32_t) {
  Streamed &s = *reinterpret_cast<Streamed *>(value);
  s.indexes.push_back(index);
  s.rows.emplace_back(row, row + s.rowBytes);
  return 0;
}

Streamed StreamFile(const std::string &path, int32_t rowBytes) {
  Streamed s;
  s.rowBytes = rowBytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return s;
  ErrorCode = 0;
  LastError = 0;
  s.result = ixoDecodeImg(fd, 0, 0, CollectRow, (intptr_t)&s, 0);
  s.errorCode = ErrorCode;
  s.lastError = LastError;
  close(fd);
  return s;
}

std::string Replace(std::string command, const std::string &src, const std::string &out) {
  for (const auto &[key, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{out}", out}}) {
    size_t at;
    while ((at = command.find(key)) != std::string::npos) command.replace(at, key.size(), value);
  }
  return command;
}

class CcittStrips : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BindCcittForTest()) << "the CCITT library is not bound"; }
};

// ---------------------------------------------------------------- tall strips

struct TallCase {
  const char *name;
  int width, height;
  const char *command;  // {src}, {out}
};

void PrintTo(const TallCase &c, std::ostream *os) { *os << c.name; }

// One strip of 70,000 rows, and 65,537 rows in a strip of 65,536 and one of
// a single row: more rows than the library's row field holds.
const TallCase kTallCases[] = {
    {"g4_one_strip_70000", 16, 70000, "tiffcp -c g4 -r 70000 {src} {out}"},
    {"g3_one_strip_70000", 16, 70000, "tiffcp -c g3 -r 70000 {src} {out}"},
    {"g3_2d_one_strip_70000", 16, 70000, "tiffcp -c g3:2d -r 70000 {src} {out}"},
    {"g4_two_strips_65537", 1, 65537, "tiffcp -c g4 -r 65536 {src} {out}"},
    {"g3_two_strips_65537", 1, 65537, "tiffcp -c g3 -r 65536 {src} {out}"},
};

class TallStrips : public CcittStrips, public ::testing::WithParamInterface<TallCase> {};

TEST_P(TallStrips, EveryRowReachesTheHost) {
  const TallCase &c = GetParam();
  std::string out = ScratchPath(std::string(c.name) + ".tif");
  ASSERT_TRUE(RunCommand(Replace(c.command, MakeSource(c.width, c.height, true), out)));
  Dib expected;
  std::string why;
  ASSERT_TRUE(OracleDib(out, false, &expected, &why)) << why;
  for (StoreKind kind : {kKindHandle, kKindFile}) {
    ModuleRead got = ReadWithModule(out, kind);
    ASSERT_EQ(got.result, 1) << "store " << kind << ": ErrorCode " << got.errorCode;
    for (int32_t r = 0; r < c.height; ++r)
      ASSERT_EQ(TopRow(got.dib, r), TopRow(expected, r)) << "store " << kind << ", row " << r;
  }
  Streamed s = StreamFile(out, expected.dataBytes);
  EXPECT_EQ(s.result, 1) << "ErrorCode " << s.errorCode;
  ASSERT_EQ((int32_t)s.rows.size(), c.height);
  for (int32_t r = 0; r < c.height; ++r) {
    ASSERT_EQ(s.indexes[r], r);
    ASSERT_EQ(s.rows[r], TopRow(expected, r)) << "streamed row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TallStrips, ::testing::ValuesIn(kTallCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- damaged strips

// A little-endian classic TIFF's strip arrays, found through its first
// directory, so that one entry can be changed in place.
struct StripArrays {
  size_t offsetsAt = 0, countsAt = 0;  // file positions of the arrays
  int offsetsWidth = 4, countsWidth = 4;
};

uint32_t Le(const std::vector<uint8_t> &b, size_t at, int width) {
  uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = (v << 8) | b[at + k];
  return v;
}

void PutLe(std::vector<uint8_t> &b, size_t at, int width, uint32_t v) {
  for (int k = 0; k < width; ++k) b[at + k] = (uint8_t)(v >> (8 * k));
}

bool FindStripArrays(const std::vector<uint8_t> &b, StripArrays *a) {
  if (b.size() < 8 || b[0] != 'I' || b[1] != 'I') return false;
  size_t ifd = Le(b, 4, 4);
  if (ifd + 2 > b.size()) return false;
  uint32_t entries = Le(b, ifd, 2);
  for (uint32_t e = 0; e < entries && ifd + 2 + 12 * (e + 1) <= b.size(); ++e) {
    size_t at = ifd + 2 + 12 * e;
    uint32_t tag = Le(b, at, 2), type = Le(b, at + 2, 2), count = Le(b, at + 4, 4);
    int width = type == 3 ? 2 : 4;
    size_t values = count * width <= 4 ? at + 8 : Le(b, at + 8, 4);
    if (tag == 273) a->offsetsAt = values, a->offsetsWidth = width;
    if (tag == 279) a->countsAt = values, a->countsWidth = width;
  }
  return a->offsetsAt && a->countsAt;
}

enum Damage {
  kZeroed,      // every byte of the strip 0: no row in it
  kTailZeroed,  // its second half 0: the code stream breaks off inside
  kCutShort,    // its byte count a third of what it was
  kPastEnd,     // its offset past the end of the file
};

struct DamageCase {
  const char *name;
  const char *command;  // {src}, {out}
  bool minIsWhite;
  Damage damage;
  int strip;            // of the six strips of ten rows
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

const DamageCase kDamageCases[] = {
    {"g4_zeroed", "tiffcp -c g4 -r 10 {src} {out}", true, kZeroed, 2},
    {"g4_tail_zeroed", "tiffcp -c g4 -r 10 {src} {out}", true, kTailZeroed, 2},
    {"g4_cut_short", "tiffcp -c g4 -r 10 {src} {out}", true, kCutShort, 2},
    {"g4_past_end", "tiffcp -c g4 -r 10 {src} {out}", true, kPastEnd, 2},
    {"g4_first_strip_zeroed", "tiffcp -c g4 -r 10 {src} {out}", true, kZeroed, 0},
    {"g4_last_strip_zeroed", "tiffcp -c g4 -r 10 {src} {out}", true, kZeroed, 5},
    {"g4_black_is_zero_zeroed", "tiffcp -c g4 -r 10 {src} {out}", false, kZeroed, 2},
    {"g3_zeroed", "tiffcp -c g3 -r 10 {src} {out}", true, kZeroed, 2},
    {"g3_tail_zeroed", "tiffcp -c g3 -r 10 {src} {out}", true, kTailZeroed, 2},
    {"g3_cut_short", "tiffcp -c g3 -r 10 {src} {out}", true, kCutShort, 2},
    {"g3_2d_tail_zeroed", "tiffcp -c g3:2d -r 10 {src} {out}", true, kTailZeroed, 2},
    {"g3_2d_past_end", "tiffcp -c g3:2d -r 10 {src} {out}", true, kPastEnd, 3},
};

const int kWidth = 64, kHeight = 60, kStripRows = 10;

// The sound file and its damaged copy.
bool MakeDamaged(const DamageCase &c, std::string *sound, std::string *damaged, std::string *why) {
  *sound = ScratchPath(std::string(c.name) + ".tif");
  *damaged = ScratchPath(std::string(c.name) + "-damaged.tif");
  if (!RunCommand(Replace(c.command, MakeSource(kWidth, kHeight, c.minIsWhite), *sound) +
                  " 2>/dev/null")) {
    *why = "the tools could not write the file";
    return false;
  }
  std::vector<uint8_t> bytes = ReadWholeFile(*sound);
  StripArrays a;
  if (!FindStripArrays(bytes, &a)) {
    *why = "no strip arrays found";
    return false;
  }
  size_t offsetAt = a.offsetsAt + (size_t)c.strip * a.offsetsWidth;
  size_t countAt = a.countsAt + (size_t)c.strip * a.countsWidth;
  uint32_t offset = Le(bytes, offsetAt, a.offsetsWidth), count = Le(bytes, countAt, a.countsWidth);
  if (offset + (size_t)count > bytes.size() || count < 8) {
    *why = "the strip is not where its entries say";
    return false;
  }
  switch (c.damage) {
    case kZeroed:
      memset(&bytes[offset], 0, count);
      break;
    case kTailZeroed:
      memset(&bytes[offset + count / 2], 0, count - count / 2);
      break;
    case kCutShort:
      PutLe(bytes, countAt, a.countsWidth, count / 3);
      break;
    case kPastEnd:
      PutLe(bytes, offsetAt, a.offsetsWidth, (uint32_t)bytes.size() + 4096);
      break;
  }
  WriteWholeFile(*damaged, bytes);
  return true;
}

// Rows of the damaged strip: as the sound file has them up to where the
// damage begins, then at most one row the data broke off in, then white.
void ExpectDamagedStripRows(const std::vector<std::vector<uint8_t>> &rows, int first,
                            const Dib &sound, uint8_t white, const std::string &what) {
  const std::vector<uint8_t> whiteRow((size_t)sound.dataBytes, white);
  int r = first, end = first + kStripRows;
  while (r < end && rows[r] == TopRow(sound, r) && rows[r] != whiteRow) ++r;
  if (r < end && rows[r] != whiteRow) ++r;  // the row the data broke off in
  for (; r < end; ++r) EXPECT_EQ(rows[r], whiteRow) << what << ": row " << r << " is not white";
}

class DamagedStrips : public CcittStrips, public ::testing::WithParamInterface<DamageCase> {};

// The strips after the damaged one keep their image rows, the rows it did
// not give are white, and the read fails with a reason.
TEST_P(DamagedStrips, OtherStripsKeepTheirRowsAndTheReadFails) {
  const DamageCase &c = GetParam();
  std::string sound, damaged, why;
  ASSERT_TRUE(MakeDamaged(c, &sound, &damaged, &why)) << why;
  Dib expected;
  ASSERT_TRUE(OracleDib(sound, false, &expected, &why)) << why;
  uint8_t white = CodedWhite(sound);
  int first = c.strip * kStripRows;

  for (StoreKind kind : {kKindHandle, kKindFile}) {
    std::string what = "store " + std::to_string(kind);
    ModuleRead got = ReadWithModule(damaged, kind);
    ASSERT_EQ(got.header, 1);
    EXPECT_EQ(got.result, 0) << what;
    EXPECT_EQ(got.errorCode, kErrorRead) << what;
    EXPECT_EQ(got.lastError, kLastErrorFormat) << what;
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < kHeight; ++r) rows.push_back(TopRow(got.dib, r));
    for (int r = 0; r < kHeight; ++r) {
      if (r < first || r >= first + kStripRows) {
        EXPECT_EQ(rows[r], TopRow(expected, r)) << what << ": row " << r;
      }
    }
    ExpectDamagedStripRows(rows, first, expected, white, what);
  }

  // The stream hands out the rows in order with their image rows' indexes;
  // after a damaged last strip it has nothing more to give.
  Streamed s = StreamFile(damaged, expected.dataBytes);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.errorCode, kErrorRead);
  EXPECT_EQ(s.lastError, kLastErrorFormat);
  int last = first + kStripRows == kHeight ? first : kHeight;
  ASSERT_GE((int)s.rows.size(), last);
  ASSERT_LE((int)s.rows.size(), kHeight);
  for (size_t i = 0; i < s.indexes.size(); ++i) ASSERT_EQ(s.indexes[i], (int32_t)i);
  for (int r = 0; r < last; ++r) {
    if (r < first || r >= first + kStripRows) {
      EXPECT_EQ(s.rows[r], TopRow(expected, r)) << "streamed row " << r;
    }
  }
  if (last == kHeight) ExpectDamagedStripRows(s.rows, first, expected, white, "stream");
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedStrips, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
