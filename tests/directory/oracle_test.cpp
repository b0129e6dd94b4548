// Directories written by other tools (libtiff's tiffcp, ImageMagick, PIL,
// tifffile) and libtiff's sample pictures, read by the module and compared
// with what libtiff's TIFFGetField makes of the same file: the record, the
// host's ImageInfo, the palette, and every strip's position and size as the
// strip lookup finds them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>

#include "reader/directory.h"
#include "reader/chunks/strip_lookup.h"
#include "tiff_fixture.h"

using namespace fixture;

namespace {

// Both handlers are process-wide in libtiff, so one call silences its messages for the files
// opened afterwards too. Each comparison calls it again, which changes nothing.
void QuietLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

// The compression codes for which a directory read is expected to succeed. Any other code, such as
// the 8 of the Zip case, must end the read with ErrorCode 5. 5 (LZW) counts as accepted here
// although ixoReadHeader refuses it later.
bool Accepted(uint16_t compression) {
  switch (compression) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 32773:
      return true;
    default:
      return false;
  }
}

// The host layouts a baseline read delivers: one sample of 1, 4 or 8 bits
// (bilevel, grey, palette), 16-bit grey, 8- and 16-bit RGB, 8-bit RGBA, four
// one-bit planes, and YCbCr that is JPEG or chunky 2 x 1; unsigned samples.
bool HostPicture(uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t planar,
                 uint16_t format, uint16_t compression, uint16_t h, uint16_t v) {
  if (format != 1) return false;
  bool grey = photometric <= 1;
  // A palette is allowed up to 8 bits only; 16-bit single samples must be grey.
  if (samples == 1) return ((bits == 1 || bits == 4 || bits == 8) && (grey || photometric == 3)) ||
                           (bits == 16 && grey);
  // YCbCr is settled before the general three-sample rule, which takes photometric 2 only and
  // would refuse it. Uncompressed 2 x 2 data fails here, while the same subsampling under JPEG
  // passes.
  if (samples == 3 && bits == 8 && photometric == 6) {
    return planar != 2 && (compression == 7 || (h == 2 && v == 1));
  }
  if (samples == 3) return (bits == 8 || bits == 16) && photometric == 2;
  if (samples == 4 && bits == 1 && planar == 2) return photometric != 6;
  // Four 8-bit samples pass only as photometric 2, so a CMYK picture (photometric 5) is refused.
  return samples == 4 && bits == 8 && photometric == 2;
}

// Compares the module's reading of path with libtiff's first directory.
void CompareWithLibtiff(const std::string &path) {
  QuietLibtiff();
  // Without strip chopping libtiff reports the strips as stored.
  TIFF *tif = TIFFOpen(path.c_str(), "rc");
  // A fatal assertion leaves only this function, so a caller that loops over files goes on with
  // the next one.
  ASSERT_NE(tif, nullptr) << "libtiff cannot open " << path;
  // TIFFGetField leaves its argument untouched when the tag is absent, so these starting values
  // are what the checks then see.
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, compression = 1, photometric = 0, planar = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Photometric has no default in libtiff, so its presence is kept apart from its value.
  bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  float xres = 0, yres = 0;
  bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  uint32_t rows = 0;
  bool hasRows = TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // The three pointers lead into memory that belongs to tif, so the colours have to be compared
  // before TIFFClose.
  bool hasMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
  bool tiled = TIFFIsTiled(tif);

  ReadOnlyFile file(path);
  // The scope lasts until the function returns, so the strip lookups further down run inside it as
  // well as the directory read.
  IoScope io;
  // Cleared so that a code left by an earlier file cannot pass for this one's.
  ErrorCode = 0;
  int32_t result = ReadTiffDir(file.fd, 1, 0, 0);
  // Tiling is tested before compression: a tiled file with an unlisted compression is still
  // expected to give 7, not 5.
  if (tiled) {
    // Tiles are not strips, also where old files name them StripOffsets:
    // the image type is refused rather than read into the wrong places.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorCode, 7);
    EXPECT_EQ(LastError, 4);
    // A refused read can still leave a palette in the record, and the test has to delete it.
    if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
    TIFFClose(tif);
    return;
  }
  if (!Accepted(compression)) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorCode, 5);
    TIFFClose(tif);
    return;
  }
  // Subsampling defaults to 2 x 2, so uncompressed YCbCr without that tag counts as refused.
  uint16_t format = 1, h = 2, v = 2;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  // A missing photometric is taken as 0: a one-sample file then counts as grey, and a three-sample
  // file is refused.
  if (!HostPicture(bits, samples, hasPhotometric ? photometric : 0, planar, format, compression,
                   h, v)) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorCode, 7);
    EXPECT_EQ(LastError, 4);
    if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
    TIFFClose(tif);
    return;
  }
  ASSERT_EQ(result, 1) << "ErrorCode " << ErrorCode;
  const TiffDirRecord &d = TiffDirInfo;
  EXPECT_EQ(d.width, (int32_t)width);
  EXPECT_EQ(d.height, (int32_t)height);
  // The casts compare 16-bit patterns, so compression 32773 matches even where a signed field
  // holds it as -32763.
  EXPECT_EQ((uint16_t)d.bitsPerSample, bits);
  EXPECT_EQ((uint16_t)d.samplesPerPixel, samples);
  EXPECT_EQ((uint16_t)d.compression, compression);
  if (hasPhotometric) {
    EXPECT_EQ((uint16_t)d.photometric, photometric);
  }
  // Zero in the record is not compared, because libtiff fills in its default of 1 for an absent
  // tag.
  if (d.planarConfig) {
    EXPECT_EQ((uint16_t)d.planarConfig, planar);
  }
  // The integer part of each rational (the unit is not looked at).
  if (hasX) {
    // The tiny factor lifts a quotient that float rounding left just under a whole number, where
    // floor would lose a full unit. 72.5 still gives 72, and 1/3 gives 0.
    EXPECT_EQ(d.xResolution, (int32_t)std::floor(xres * (1 + 1e-7)));
  }
  if (hasY) {
    EXPECT_EQ(d.yResolution, (int32_t)std::floor(yres * (1 + 1e-7)));
  }
  // With separate planes libtiff counts the strips of every plane: 23 rows at 5 per strip make 5
  // strips, times 3 planes is 15.
  uint32_t strips = TIFFNumberOfStrips(tif);
  EXPECT_EQ(TiffStripArrays.offsetsCount, strips);
  EXPECT_EQ(d.stripCount, (int16_t)strips);
  if (hasRows) {
    // Rows per strip may exceed the picture, up to 4294967295 for a single strip, so the expected
    // value is capped at the height, and at 1 when the height is 0.
    EXPECT_EQ(StripRows(), std::min(rows, height ? height : 1));
  }
  // The limit keeps files with many strips quick; of the 400 one-row strips in TiffcpOneRowStrips
  // the first 300 are compared.
  for (uint32_t i = 0; i < strips && i < 300; ++i) {
    EXPECT_EQ(SeekStrip(file.fd, (int32_t)i, 0, 0), (int64_t)TIFFGetStrileOffset(tif, i))
        << "strip " << i;
    // Without the tag libtiff estimates the sizes itself, which leaves no stored value to compare
    // with.
    if (d.hasStripByteCounts) {
      EXPECT_EQ(StripByteCount(file.fd, (int32_t)i, 0, 0, 0),
                (int64_t)TIFFGetStrileByteCount(tif, i));
    }
  }
  // A colour map alone is not enough: a grey or RGB file that carries one must still give a null
  // palette.
  if (hasMap && photometric == 3) {
    ASSERT_NE(d.palette, nullptr);
    int32_t entries = 1 << bits;
    if (entries > 256) entries = 256;
    std::vector<PALETTEENTRY> colours(entries);
    ASSERT_EQ(GetPaletteEntries(d.palette, 0, entries, colours.data()), (UINT)entries);
    // The high byte of each value, or its low byte for values below 256.
    auto component = [](uint16_t v) { return v >> 8 ? v >> 8 : v & 0xFF; };
    for (int32_t i = 0; i < entries; ++i) {
      EXPECT_EQ(colours[i].peRed, component(red[i])) << "entry " << i;
      EXPECT_EQ(colours[i].peGreen, component(green[i])) << "entry " << i;
      EXPECT_EQ(colours[i].peBlue, component(blue[i])) << "entry " << i;
    }
  } else {
    EXPECT_EQ(d.palette, nullptr);
  }
  if (d.palette) DeleteObject(d.palette);
  TIFFClose(tif);

  // The host's record from the same directory.
  ImageInfo info;
  int32_t header = ixoReadHeader(file.fd, &info, 0);
  // ixoReadHeader refuses LZW but ixoReadHeaderExt takes it. The second call also fills info, so
  // the checks below serve both paths.
  if (compression == 5) {
    EXPECT_EQ(header, 0);
    EXPECT_EQ(ixoReadHeaderExt(file.fd, &info, 0, 0), 1);
  }
  int32_t bitCount = bits * samples;
  // Four 8-bit samples are reported to the host as 24 bits, and the return value 3 instead of 1
  // marks that case. Four one-bit planes give 4.
  EXPECT_EQ(info.bitCount, bitCount == 32 ? 24 : bitCount);
  if (compression != 5) {
    EXPECT_EQ(header, bitCount == 32 ? 3 : 1);
  }
  // Rows are padded to a multiple of 4 bytes: 37 pixels of 24 bits are 888 bits, (888 + 31) / 32
  // is 28, so 112 bytes. The 64-bit product keeps a large width from overflowing.
  EXPECT_EQ(info.lineBytes, (info.bitCount * (int64_t)width + 31) / 32 * 4);
  // At 4 and 8 bits the type also depends on photometric: below 2 is grey (4 or 5), anything else
  // takes the palette types (2 or 3). An absent photometric is still 0 here and so counts as grey.
  int16_t type = info.bitCount;
  switch (info.bitCount) {
    case 1: type = 0; break;
    case 4: type = photometric < 2 ? 4 : 2; break;
    case 8: type = photometric < 2 ? 5 : 3; break;
    case 16: type = 10; break;
    case 24: type = 1; break;
    case 48: type = 9; break;
  }
  EXPECT_EQ(info.type, type);
}

// One generated file: name becomes part of the test's name, and in command %o stands for the
// output path and %d for the scratch folder.
struct ToolFile {
  const char *name;
  std::string command;  // writes %o
};

class ToolWritten : public ::testing::TestWithParam<ToolFile> {};

// Fills in the placeholders, runs the command in a fresh folder and compares the result. A missing
// or failing tool skips the case instead of failing it.
TEST_P(ToolWritten, ReadsAsLibtiffDoes) {
  TempDir dir;
  std::string command = GetParam().command;
  std::string out = dir.File("o.tif");
  // Each pass searches from the start again, so the inserted path must not contain the placeholder
  // itself, or the loop would not end.
  for (size_t at; (at = command.find("%o")) != std::string::npos;) command.replace(at, 2, out);
  for (size_t at; (at = command.find("%d")) != std::string::npos;) command.replace(at, 2, dir.path);
  if (!fixture::Run(command)) GTEST_SKIP() << "tool failed: " << command;
  CompareWithLibtiff(out);
}

std::string Im(const std::string &args) { return std::string(kConvert) + " " + args + " %o"; }
// The code sits inside double quotes for the shell, so Python strings in it need single quotes.
std::string Py(const std::string &code) {
  return std::string(kPython) + " -c \"import numpy, tifffile\nfrom PIL import Image\n" + code +
         "\"";
}
// A picture of every kind through ImageMagick, then through tiffcp.
std::string Tiffcp(const std::string &options, const std::string &source) {
  // The && makes a failed convert fail the whole command, so the case is skipped rather than run
  // on a missing source.
  return std::string(kConvert) + " " + source + " %d/src.tif && tiffcp " + options +
         " %d/src.tif %o";
}

// Most cases should be read in full; ImZip and TiffcpTiled exercise the refusals, and ImLzw the
// extended header call.
std::vector<ToolFile> ToolFiles() {
  // An odd width makes the 24-bit row 111 bytes, so the padding to 112 is tested too.
  const std::string rgb = "-size 37x23 gradient:red-blue -depth 8";
  return {
      {"ImGrey8", Im("-size 37x23 gradient: -depth 8")},
      {"ImGrey8BigEndian", Im("-size 37x23 gradient: -depth 8 -endian MSB")},
      {"ImGrey16", Im("-size 37x23 gradient: -depth 16")},
      {"ImBilevel", Im("-size 37x23 pattern:checkerboard -depth 1 -type bilevel")},
      {"ImBilevelMinIsWhite", Im("-size 37x23 pattern:checkerboard -depth 1 -type bilevel "
                                 "-define quantum:polarity=min-is-white")},
      {"ImRgb24", Im(rgb)},
      {"ImRgb24BigEndian", Im(rgb + " -endian MSB")},
      {"ImRgba32", Im(rgb + " -alpha set -channel A -evaluate set 50% +channel")},
      {"ImRgb48", Im("-size 37x23 gradient:red-blue -depth 16")},
      {"ImPalette8", Im(rgb + " -colors 200 -type Palette")},
      {"ImPalette8BigEndian", Im(rgb + " -colors 200 -type Palette -endian MSB")},
      {"ImPalette4", Im(rgb + " -colors 9 -type Palette -depth 4")},
      {"ImInch", Im(rgb + " -units PixelsPerInch -density 300x150")},
      {"ImCentimetre", Im(rgb + " -units PixelsPerCentimeter -density 118.11x47.2")},
      {"ImPackBits", Im(rgb + " -compress RLE")},
      {"ImGroup4", Im("-size 300x40 pattern:checkerboard -depth 1 -type bilevel -compress Group4")},
      {"ImLzw", Im(rgb + " -compress LZW")},
      {"ImZip", Im(rgb + " -compress Zip")},
      {"ImJpeg", Im(rgb + " -compress JPEG")},
      {"TiffcpStrips", Tiffcp("-r 3", "-size 37x23 gradient: -depth 8")},
      {"TiffcpStripsBigEndian", Tiffcp("-B -r 2", rgb)},
      {"TiffcpOneRowStrips", Tiffcp("-r 1", "-size 20x400 gradient: -depth 8")},
      {"TiffcpPlanar", Tiffcp("-p separate -r 5", rgb)},
      {"TiffcpGroup3",
       Tiffcp("-c g3:2d -r 8", "-size 64x30 pattern:checkerboard -depth 1 -type bilevel")},
      {"TiffcpTiled", Tiffcp("-t -w 16 -l 16", rgb)},
      {"TiffcpPaletteBigEndian", Tiffcp("-B", rgb + " -colors 50 -type Palette")},
      {"PilGrey", Py("Image.linear_gradient('L').resize((40, 30)).save('%o', dpi=(300, 300))")},
      {"PilBilevel", Py("Image.linear_gradient('L').convert('1').save('%o')")},
      {"PilRgb", Py("Image.new('RGB', (33, 7), (1, 2, 3)).save('%o', dpi=(72.5, 96))")},
      {"PilRgba", Py("Image.new('RGBA', (33, 7), (1, 2, 3, 4)).save('%o')")},
      {"PilPalette", Py("Image.linear_gradient('L').convert('RGB').quantize(60).save('%o')")},
      {"PilGrey16", Py("Image.new('I;16', (9, 9), 300).save('%o')")},
      {"PilPackBits", Py("Image.new('RGB', (33, 7), 5).save('%o', compression='packbits')")},
      {"TifffileBigEndian16",
       Py("tifffile.imwrite('%o', numpy.arange(600, dtype='>u2').reshape(20, 30), byteorder='>', "
          "rowsperstrip=7, resolution=(72, 72), resolutionunit='CENTIMETER')")},
      {"TifffileTwoStrips",
       Py("tifffile.imwrite('%o', numpy.zeros((10, 7, 3), numpy.uint8), rowsperstrip=5)")},
      {"TifffileTwoStripsBigEndian",
       Py("tifffile.imwrite('%o', numpy.zeros((10, 7), numpy.uint8), rowsperstrip=5, byteorder='>')")},
      {"TifffilePalette",
       Py("tifffile.imwrite('%o', numpy.arange(64, dtype=numpy.uint8).reshape(8, 8), "
          "photometric='palette', colormap=(numpy.arange(768, dtype=numpy.uint16).reshape(3, "
          "256) % 256) * 257, byteorder='>')")},
      {"TifffileMinIsWhite",
       Py("tifffile.imwrite('%o', numpy.zeros((4, 5), numpy.uint8), photometric='miniswhite', "
          "resolution=(1, 3))")},
  };
}

// The names must be unique and hold only letters, digits and underscores, as GoogleTest demands of
// parameter names.
INSTANTIATE_TEST_SUITE_P(Tools, ToolWritten, ::testing::ValuesIn(ToolFiles()),
                         [](const auto &info) { return std::string(info.param.name); });

// libtiff's sample pictures, when the corpus is at hand.
TEST(Corpus, SamplePictures) {
  const char *root = getenv("IXO_CORPUS_DIR");
  std::string folder = std::string(root ? root : "/work/shared/corpus") + "/libtiffpic";
  DIR *listing = opendir(folder.c_str());
  if (!listing) GTEST_SKIP() << "no corpus at " << folder;
  std::vector<std::string> names;
  while (dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    // The match is case-sensitive and wants something before the suffix; .tiff files are passed
    // over.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tif") names.push_back(name);
  }
  closedir(listing);
  // readdir gives no fixed order, so sorting keeps runs comparable.
  std::sort(names.begin(), names.end());
  // A missing folder skips the test, but a folder without pictures fails it.
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    // Adds the file name to failures inside the comparison, whose own messages mostly lack it.
    SCOPED_TRACE(name);
    CompareWithLibtiff(folder + "/" + name);
  }
}

}  // namespace
