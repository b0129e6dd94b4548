// Damaged and hostile files through the streaming decoder: each gets a clear
// failure, rows are handed out only while they were read whole and only in
// order, and nothing is read or written outside what was allocated (run under
// the sanitizer build to see the latter).
#include <gtest/gtest.h>

#include <random>

#include <tiffio.h>

#include "stream_support.h"

namespace {

std::string MakeFile(const TempDir &dir, const std::string &name, ImageLayout layout,
                     const std::string &tiffcp) {
  std::vector<uint8_t> rows =
      PatternRows(LayoutRowBytes(layout), layout.height * (layout.planar == 2 ? layout.samplesPerPixel : 1),
                  3, layout.bitsPerSample == 1);
  std::string base = dir.File(name + "-base.tif");
  std::string out = dir.File(name + ".tif");
  if (!WriteWithLibtiff(tiffcp.empty() ? out : base, layout, rows)) return "";
  if (tiffcp.empty()) return out;
  return RunCommand("tiffcp " + tiffcp + " '" + base + "' '" + out + "'") == 0 ? out : "";
}

ImageLayout Fax() {
  ImageLayout layout;
  layout.width = 203;
  layout.height = 61;
  layout.bitsPerSample = 1;
  layout.photometric = 0;
  return layout;
}

ImageLayout Rgb() {
  ImageLayout layout;
  layout.samplesPerPixel = 3;
  layout.photometric = 2;
  layout.height = 40;
  return layout;
}

// The image of path, rebuilt with the directory first and the strips last,
// so that cutting the file's end cuts the pixel data only.
std::vector<uint8_t> DirectoryFirst(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  uint32_t width = 0, height = 0, rowsPerStrip = 0, t4 = 0;
  uint16_t bits = 1, samples = 1, compression = 1, photometric = 0, planar = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
  for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
    std::vector<uint8_t> raw((size_t)TIFFRawStripSize(tif, strip));
    TIFFReadRawStrip(tif, strip, raw.data(), (tmsize_t)raw.size());
    offsets.push_back((uint32_t)data.size());
    counts.push_back((uint32_t)raw.size());
    data.insert(data.end(), raw.begin(), raw.end());
  }
  std::vector<TinyEntry> entries = {
      TinyLong(256, {width}),        TinyLong(257, {height}),
      TinyShort(258, std::vector<uint32_t>(samples, bits)),
      TinyShort(259, {compression}), TinyShort(262, {photometric}),
      TinyLong(273, offsets),        TinyShort(277, {samples}),
      TinyLong(278, {rowsPerStrip}), TinyLong(279, counts),
      TinyShort(284, {planar})};
  if (compression == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4)) {
    entries.push_back(TinyLong(292, {t4}));
  }
  TIFFClose(tif);
  return TinyTiff(entries, data);
}

struct TruncatedCase {
  const char *name;
  ImageLayout layout;
  const char *tiffcp;
  bool ccitt;
};

TEST(StreamDecoderMalformed, TruncatedStripsFailAfterTheRowsReadWhole) {
  bool ccitt = BindCcittForTest();
  const TruncatedCase cases[] = {
      {"plain", Rgb(), "-r 7", false},
      {"packbits", Rgb(), "-c packbits -r 9", false},
      {"g3", Fax(), "-c g3:2d -r 20", true},
      {"g4", Fax(), "-c g4", true},
  };
  for (const TruncatedCase &c : cases) {
    if (c.ccitt && !ccitt) continue;
    TempDir dir;
    std::string path = MakeFile(dir, c.name, c.layout, c.tiffcp);
    ASSERT_FALSE(path.empty());
    LibtiffImage image = ReadWithLibtiff(path);
    int32_t rowBytes = HostRowBytes(image);
    std::vector<uint8_t> expected = HostRows(image);
    std::vector<uint8_t> bytes = DirectoryFirst(path);
    ASSERT_FALSE(bytes.empty());
    // The rebuilt file decodes whole; without its last 40% it must fail.
    std::string whole = dir.File(std::string(c.name) + "-whole.tif");
    WriteFileBytes(whole, bytes);
    Decoded full = DecodeFile(whole, rowBytes);
    ASSERT_EQ(full.result, 1) << c.name;
    ASSERT_TRUE(full.rows == HostRows(ReadWithLibtiff(whole))) << c.name;
    std::string truncated = dir.File(std::string(c.name) + "-cut.tif");
    bytes.resize(bytes.size() - (bytes.size() - 200) * 2 / 5);
    WriteFileBytes(truncated, bytes);

    Decoded decoded = DecodeFile(truncated, rowBytes);
    EXPECT_EQ(decoded.result, 0) << c.name;
    EXPECT_EQ(ErrorCode, kErrorRead) << c.name;
    EXPECT_LT(decoded.indexes.size(), image.height) << c.name;
    for (size_t i = 0; i < decoded.indexes.size(); ++i) ASSERT_EQ(decoded.indexes[i], (int32_t)i);
    // What the plain row coders delivered was read whole: it is the image's
    // rows. (A fax row just before the cut may decode from what is left.)
    if (!c.ccitt) {
      EXPECT_GT(decoded.indexes.size(), 0u) << c.name;
      EXPECT_EQ(0, memcmp(decoded.rows.data(), expected.data(), decoded.rows.size())) << c.name;
    }
  }
}

// Directories that describe what is not there, or what no buffer could hold.
struct HostileCase {
  const char *name;
  std::vector<TinyEntry> entries;
  int32_t errorCode;   // kAnyOutcome: the result is not fixed, only safety
  size_t rowsBefore;  // rows delivered before the failure; kAnyRows: not fixed
};
const size_t kAnyRows = (size_t)-1;
const int32_t kAnyOutcome = -1;

std::vector<TinyEntry> Basic(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                             uint32_t compression, uint32_t photometric, uint32_t rowsPerStrip,
                             uint32_t byteCount) {
  return {TinyLong(256, {width}),          TinyLong(257, {height}),
          TinyShort(258, std::vector<uint32_t>(samples, bits)),
          TinyShort(259, {compression}),   TinyShort(262, {photometric}),
          TinyLong(273, {0}), TinyShort(277, {samples}),
          TinyLong(278, {rowsPerStrip}),    TinyLong(279, {byteCount})};
}

TEST(StreamDecoderMalformed, HostileDirectoriesFailCleanly) {
  bool ccitt = BindCcittForTest();
  std::vector<uint8_t> data(400, 0x3C);
  std::vector<HostileCase> cases = {
      // A row of 2^31 - 1 pixels of 48 bits does not fit a 32-bit size.
      {"huge_width", Basic(0x7FFFFFFF, 4, 16, 3, 1, 2, 4, 400), kErrorMemory, 0},
      // One strip of 5 rows for a 23-row image: the second strip is missing.
      {"missing_strip", Basic(10, 23, 8, 1, 1, 1, 5, 50), kErrorRead, 5},
      // The data ends long before the rows do.
      {"short_data", Basic(100, 50, 8, 1, 1, 1, 50, 5000), kErrorRead, 4},
      // PackBits runs that go on past the end of the file.
      {"packbits_past_end", Basic(300, 9, 8, 1, 32773, 1, 9, 400), kErrorRead, 1},
      {"zero_width", Basic(0, 4, 8, 1, 1, 1, 4, 0), kErrorIllegalFormat, 0},
      // Separate planes of three one-bit samples have no 4-bit layout.
      {"three_bit_planes", Basic(8, 4, 1, 3, 1, 2, 4, 4), kErrorImageType, 0},
  };
  cases.back().entries.push_back(TinyShort(284, {2}));
  if (ccitt) {
    // Fax coding of 8-bit samples.
    cases.push_back({"ccitt_bytes", Basic(20, 4, 8, 1, 4, 0, 4, 400), kErrorImageType, 0});
    // Fax rows that are not there: noise instead of codes, and a byte count
    // far beyond the file.
    cases.push_back({"ccitt_noise", Basic(64, 30, 1, 1, 4, 0, 30, 0x7FFFFFF0), kAnyOutcome,
                     kAnyRows});
    cases.push_back({"ccitt_wide", Basic(70000, 3, 1, 1, 3, 0, 3, 40), kErrorImageType, 0});
  }
  TempDir dir;
  for (const HostileCase &c : cases) {
    std::string path = dir.File(std::string(c.name) + ".tif");
    WriteFileBytes(path, TinyTiff(c.entries, data));
    Decoded decoded = DecodeFile(path, 0);
    if (c.errorCode != kAnyOutcome) {
      EXPECT_EQ(decoded.result, 0) << c.name;
      EXPECT_EQ(ErrorCode, c.errorCode) << c.name;
    }
    EXPECT_LE(decoded.indexes.size(), 30u) << c.name;
    if (c.rowsBefore != kAnyRows) {
      EXPECT_EQ(decoded.indexes.size(), c.rowsBefore) << c.name;
    }
    for (size_t i = 0; i < decoded.indexes.size(); ++i) ASSERT_EQ(decoded.indexes[i], (int32_t)i);
  }
}

// Random damage anywhere in small files of every coder: whatever the decoder
// makes of it, rows come in order and it returns; the sanitizer build checks
// every access.
TEST(StreamDecoderMalformed, RandomDamageNeverGoesOutOfBounds) {
  bool ccitt = BindCcittForTest();
  TempDir dir;
  struct Source {
    const char *name;
    ImageLayout layout;
    const char *tiffcp;
  };
  ImageLayout planes = Rgb();
  planes.planar = 2;
  ImageLayout bitPlanes;
  bitPlanes.bitsPerSample = 1;
  bitPlanes.samplesPerPixel = 4;
  bitPlanes.photometric = 5;
  bitPlanes.planar = 2;
  std::vector<Source> sources = {{"plain", Rgb(), "-r 6"},
                                 {"packbits", Rgb(), "-c packbits -r 8"},
                                 {"planes", planes, "-c packbits -r 10"},
                                 {"bit_planes", bitPlanes, ""}};
  if (ccitt) {
    sources.push_back({"g3", Fax(), "-c g3:2d -r 16"});
    sources.push_back({"g4", Fax(), "-c g4 -r 30"});
  }
  std::mt19937 random(20261222);
  for (const Source &source : sources) {
    std::string path = MakeFile(dir, source.name, source.layout, source.tiffcp);
    ASSERT_FALSE(path.empty()) << source.name;
    std::vector<uint8_t> original = ReadFileBytes(path);
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = original;
      int32_t changes = 1 + (int32_t)(random() % 6);
      for (int32_t k = 0; k < changes; ++k) {
        size_t at = random() % bytes.size();
        // Half of the damage goes into the header and directory, where it
        // changes sizes, counts and positions.
        if (random() % 2) at = bytes.size() - 1 - random() % std::min<size_t>(bytes.size(), 200);
        bytes[at] = (uint8_t)random();
      }
      if (random() % 8 == 0) bytes.resize(random() % bytes.size());
      std::string damaged = dir.File("damaged.tif");
      WriteFileBytes(damaged, bytes);
      // The collector copies as many bytes as the widest undamaged row; a
      // damaged directory may describe narrower rows, so give the row
      // function nothing to copy and only look at the order.
      Decoded decoded = DecodeFile(damaged, 0);
      ASSERT_TRUE(decoded.result == 0 || decoded.result == 1);
      for (size_t i = 0; i < decoded.indexes.size(); ++i) {
        ASSERT_EQ(decoded.indexes[i], (int32_t)i) << source.name << " round " << round;
      }
    }
  }
}

}  // namespace
