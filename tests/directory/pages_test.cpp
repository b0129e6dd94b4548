// Multi-page reading: the count and the page directories of chains written
// by tiffcp and ImageMagick (compared with libtiff's own walk), and chains
// that break, end early or lead back to an earlier directory.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>

#include "reader/directory.h"
#include "reader/lines.h"
#include "tiff_fixture.h"

using namespace fixture;

namespace {

// A file of the given pages, each a small grey image page+1 pixels wide.
TiffFile Pages(int count, bool big) {
  TiffFile tiff;
  tiff.bigEndian = big;
  for (int i = 0; i < count; ++i) {
    std::vector<Entry> entries = GreyEntries((uint32_t)i + 1, 5);
    // The 8-byte rational does not fit in its entry and lies behind the directory, so each page
    // takes 2 + 8 * 12 + 4 + 8 = 110 bytes and the directories start at 8, 118, 228. 40000 is
    // above the signed 16-bit range, so a value cut to that size would show.
    entries.push_back(Rational(282, 40000u + (uint32_t)i, 1));
    tiff.pages.push_back(entries);
  }
  return tiff;
}

// The file lives as long as this object. dir has to stay declared before path, since path is built
// from it and members are initialised in declaration order.
struct ChainFile {
  TempDir dir;
  std::string path;
  explicit ChainFile(const Bytes &bytes) : path(dir.File("p.tif")) { WriteFile(path, bytes); }
};

TEST(PageCount, CountsTheChain) {
  for (bool big : {false, true}) {
    for (int pages : {1, 3}) {
      TiffFile tiff = Pages(pages, big);
      ChainFile chain(tiff.Build());
      ReadOnlyFile file(chain.path);
      EXPECT_EQ(ixoGetImgCount(file.fd), pages);
      // MotorolaOrder is shared state that has to match the file just counted. A value left over
      // from the little-endian files would fail once the loop reaches the big-endian ones.
      EXPECT_EQ(MotorolaOrder, big ? 1 : 0);
      IoScope io;
      for (int page = 0; page < pages; ++page) {
        EXPECT_EQ(FindPageDirectory(file.fd, page), (int32_t)tiff.directoryAt[page]);
      }
      // 0 can stand for "no page" because the header occupies position 0. The index one past the
      // last page and a negative index must both give it.
      EXPECT_EQ(FindPageDirectory(file.fd, pages), 0);
      EXPECT_EQ(FindPageDirectory(file.fd, -1), 0);
    }
  }
}

TEST(PageCount, EmptyFileAndBadHandle) {
  ChainFile chain(Bytes{});
  ReadOnlyFile file(chain.path);
  // 55 is not a value expected below, so a count that leaves ErrorCode alone cannot pass. Both
  // calls count 0 pages, and only the error values tell an empty file from a bad handle.
  ErrorCode = 55;
  EXPECT_EQ(ixoGetImgCount(file.fd), 0);
  EXPECT_EQ(ErrorCode, 1);
  EXPECT_EQ(ixoGetImgCount(-1), 0);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(LastError, 2);
}

// Each case: the pages, the change made to the chain, and the pages counted.
struct BrokenChain {
  const char *name;
  int pages;
  // Runs after Build, on the finished bytes, so it can find its target through directoryAt and
  // linkAt and may also shorten the file.
  std::function<void(TiffFile &, Bytes &)> change;
  int counted;
  bool loop;  // the link after the last page leads back: no page past them
};

class PageChain : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(PageChain, EndsWhereTheChainBreaks) {
  const BrokenChain &c = GetParam();
  for (bool big : {false, true}) {
    TiffFile tiff = Pages(c.pages, big);
    Bytes bytes = tiff.Build();
    c.change(tiff, bytes);
    ChainFile chain(bytes);
    ReadOnlyFile file(chain.path);
    EXPECT_EQ(ixoGetImgCount(file.fd), c.counted);
    // Every counted page is found, and nothing past them.
    IoScope io;
    for (int page = 1; page < c.counted; ++page) {
      EXPECT_GT(FindPageDirectory(file.fd, page), 0) << page;
    }
    if (c.loop) {
      EXPECT_EQ(FindPageDirectory(file.fd, c.counted), 0);
    }
  }
}

Writer WriterOf(const TiffFile &tiff) { return Writer(tiff.bigEndian); }

// With three pages the links lie at 106, 216 and 326. A last link that leads nowhere still leaves
// its own page counted. LastLinkCut instead ends the file at byte 328, keeping two of the link's
// four bytes, and the third page no longer counts although its entries are whole.
INSTANTIATE_TEST_SUITE_P(
    Chains, PageChain,
    ::testing::Values(
        BrokenChain{"LoopToSelf", 1,
                    [](TiffFile &t, Bytes &b) { WriterOf(t).Patch32(b, t.linkAt[0], 8); }, 1, true},
        BrokenChain{"LoopToFirst", 3,
                    [](TiffFile &t, Bytes &b) {
                      WriterOf(t).Patch32(b, t.linkAt[2], (uint32_t)t.directoryAt[0]);
                    },
                    3, true},
        BrokenChain{"LoopToMiddle", 3,
                    [](TiffFile &t, Bytes &b) {
                      // The cycle 118, 228, 118 never returns to the first directory, so comparing
                      // links with that one alone would not end the walk.
                      WriterOf(t).Patch32(b, t.linkAt[2], (uint32_t)t.directoryAt[1]);
                    },
                    3, true},
        BrokenChain{"LinkBeyondEnd", 2,
                    [](TiffFile &t, Bytes &b) {
                      WriterOf(t).Patch32(b, t.linkAt[1], (uint32_t)b.size() + 1000);
                    },
                    2, false},
        BrokenChain{"LinkBeyondFilePositions", 2,
                    [](TiffFile &t, Bytes &b) { WriterOf(t).Patch32(b, t.linkAt[1], 0xFFFFFFF0); },
                    2, false},
        BrokenChain{"LastLinkCut", 3, [](TiffFile &t, Bytes &b) { b.resize(t.linkAt[2] + 2); },
                    2, false},
        BrokenChain{"EntryCountBeyondEnd", 2,
                    [](TiffFile &t, Bytes &b) {
                      Bytes count;
                      // 65535 entries of 12 bytes need 786420 bytes, far more than this 228-byte
                      // file has, so the second directory cannot be read in full and only the
                      // first page counts.
                      WriterOf(t).Put16(count, 0xFFFF);
                      b[t.directoryAt[1]] = count[0];
                      b[t.directoryAt[1] + 1] = count[1];
                    },
                    1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Page 0 is the header's first directory, found without reading it.
TEST(PageDirectory, FirstPageUnread) {
  // The header names position 0x1000 in a file of 8 bytes. Looking up page 0 returns that position
  // as it stands, while counting needs the directory itself and gets 0.
  Bytes bytes = {'I', 'I', 42, 0, 0x00, 0x10, 0, 0};
  ChainFile chain(bytes);
  ReadOnlyFile file(chain.path);
  IoScope io;
  EXPECT_EQ(FindPageDirectory(file.fd, 0), 0x1000);
  EXPECT_EQ(CountPages(file.fd), 0);
  // The header is no directory.
  ChainFile atZero(Bytes{'M', 'M', 0, 42, 0, 0, 0, 0, 0, 0, 0, 0});
  ReadOnlyFile zero(atZero.path);
  EXPECT_EQ(CountPages(zero.fd), 0);
  EXPECT_EQ(FindPageDirectory(zero.fd, 0), 0);
}

TEST(HeaderM, ReadsTheNamedPage) {
  TiffFile tiff = Pages(2, true);
  ChainFile chain(tiff.Build());
  ReadOnlyFile file(chain.path);
  ImageInfo info;
  CurrentLine = 4;
  ASSERT_EQ(ixoReadHeaderM(file.fd, &info, 1, 1), 1);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.type, 5);
  // Page resolutions are read in full, like the first directory's.
  EXPECT_EQ(info.xResolution, 40001);
  // With a null buffer GetPaletteEntries just returns the number of entries. The palette belongs
  // to the caller, who deletes it.
  EXPECT_EQ(GetPaletteEntries(info.palette, 0, 0, nullptr), 256u);
  DeleteObject(info.palette);
  EXPECT_EQ(CurrentLine, 4u);
  // info still holds the deleted palette here, so a read without a palette has to overwrite that
  // field with null.
  ASSERT_EQ(ixoReadHeaderM(file.fd, &info, 0, 0), 1);
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.palette, nullptr);
  // A page the file does not have is a failure to read, never a stale value.
  for (int32_t page : {2, -1}) {
    ErrorCode = 66;
    LastError = 66;
    EXPECT_EQ(ixoReadHeaderM(file.fd, &info, 0, page), 0);
    EXPECT_EQ(ErrorCode, 1);
    EXPECT_EQ(LastError, 4);
  }
}

TEST(HeaderM, RefusesLzwAndReportsRgba) {
  TiffFile tiff = Pages(2, false);
  // GreyEntries already holds tags 258, 259 and 262, so the expected results need the later entry
  // of a repeated tag to count. Page 0 is refused for its compression, yet the walk to page 1
  // still passes through its directory.
  tiff.pages[0].push_back(Short(259, {5}));
  tiff.pages[1].push_back(Short(258, {8, 8, 8, 8}));
  tiff.pages[1].push_back(Short(277, {4}));
  tiff.pages[1].push_back(Short(262, {2}));
  ChainFile chain(tiff.Build());
  ReadOnlyFile file(chain.path);
  ImageInfo info;
  EXPECT_EQ(ixoReadHeaderM(file.fd, &info, 1, 0), 0);
  EXPECT_EQ(ixoReadHeaderM(file.fd, &info, 1, 1), 3);
  DeleteObject(info.palette);
}

// ---------------------------------------------------------------- oracles

struct PageFacts {
  uint32_t width, height;
  uint16_t bits, samples, photometric;
};

// TIFFOpen already reads the first directory, so the loop records a page before it moves on. A
// file that cannot be opened gives an empty list, which the size check in AgreeWithLibtiff turns
// into a failure.
std::vector<PageFacts> LibtiffPages(const std::string &path) {
  std::vector<PageFacts> pages;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  do {
    PageFacts f{};
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    pages.push_back(f);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

struct ToolChain {
  const char *name;
  std::string command;  // %d: the folder
};

class ToolPages : public ::testing::TestWithParam<ToolChain> {};

TEST_P(ToolPages, AgreeWithLibtiff) {
  TempDir dir;
  std::string command = GetParam().command;
  for (size_t at; (at = command.find("%d")) != std::string::npos;) command.replace(at, 2, dir.path);
  if (!fixture::Run(command)) GTEST_SKIP() << "tool failed: " << command;
  std::string path = dir.File("multi.tif");
  std::vector<PageFacts> expected = LibtiffPages(path);
  ASSERT_GT(expected.size(), 1u);
  ReadOnlyFile file(path);
  ASSERT_EQ(ixoGetImgCount(file.fd), (int32_t)expected.size());
  for (size_t page = 0; page < expected.size(); ++page) {
    SCOPED_TRACE(page);
    ImageInfo info;
    int32_t result = ixoReadHeaderM(file.fd, &info, 0, (int32_t)page);
    ASSERT_GE(result, 1) << ErrorCode;
    EXPECT_EQ(info.width, (int32_t)expected[page].width);
    EXPECT_EQ(info.height, (int32_t)expected[page].height);
    // TiffDirInfo is shared and describes the page read last, so it has to be compared before the
    // next ixoReadHeaderM.
    EXPECT_EQ(TiffDirInfo.bitsPerSample, expected[page].bits);
    EXPECT_EQ(TiffDirInfo.samplesPerPixel, expected[page].samples);
    EXPECT_EQ(TiffDirInfo.photometric, expected[page].photometric);
  }
}

// The trailing && lets a case append its own joining command. A failed conversion fails the whole
// command, and the test is then skipped.
const std::string kMakePages =
    std::string(kConvert) + " -size 17x9 gradient: -depth 8 %d/a.tif && " + kConvert +
    " -size 33x5 xc:red -depth 8 %d/b.tif && " + kConvert +
    " -size 8x8 pattern:checkerboard -depth 1 -type bilevel %d/c.tif && ";

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolPages,
    ::testing::Values(
        ToolChain{"TiffcpLittleEndian", kMakePages + "tiffcp -L %d/a.tif %d/b.tif %d/c.tif %d/multi.tif"},
        ToolChain{"TiffcpBigEndian", kMakePages + "tiffcp -B %d/a.tif %d/b.tif %d/c.tif %d/multi.tif"},
        ToolChain{"ImageMagick", kMakePages + std::string(kConvert) +
                                     " %d/a.tif %d/b.tif %d/c.tif %d/a.tif %d/multi.tif"},
        ToolChain{"Tifffile", std::string(kPython) +
                                  " -c \"import numpy,tifffile;"
                                  "w=tifffile.TiffWriter('%d/multi.tif',byteorder='>');"
                                  "[w.write(numpy.zeros((5+i,3+i),numpy.uint16)) for i in range(5)];"
                                  "w.close()\""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
