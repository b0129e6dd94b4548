// Malformed datastreams and records give failure results; nothing reads or
// writes outside the buffers (run under the sanitizer build), nothing aborts,
// and a hostile header cannot make the library allocate without bound.
#include <gtest/gtest.h>
#include <string.h>

#include "kov_client.h"
#include "tiff_oracle.h"

namespace {

// A two-strip YCbCr file from tiffcp: tables plus abbreviated strips.
struct Sample {
  Bytes tables, strip;
  bool ok = false;
};

const Sample &YcbcrSample() {
  static Sample sample;
  if (sample.ok) return sample;
  std::string dir = ScratchDir();
  Bytes pixels = TestPattern(40, 32, 3, 4);
  if (!WritePlainTiff(dir + "/bad-plain.tif", pixels, 40, 32, 3)) return sample;
  if (!RunTool("tiffcp -c jpeg:75 -r 16 " + dir + "/bad-plain.tif " + dir + "/bad.tif"))
    return sample;
  TiffJpegFile file = ReadTiffJpeg(dir + "/bad.tif");
  if (!file.ok || file.strips.empty()) return sample;
  sample.tables = file.tables;
  sample.strip = file.strips[0];
  sample.ok = true;
  return sample;
}

// Offset of the first marker FF code in a datastream, or npos.
size_t FindMarker(const Bytes &data, uint8_t code) {
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == code) return i;
  return std::string::npos;
}

void PutBigEndian16(Bytes *data, size_t at, uint16_t value) {
  (*data)[at] = (uint8_t)(value >> 8);
  (*data)[at + 1] = (uint8_t)value;
}

class MalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadKovLibrary(&why);
    ASSERT_NE(lib_, nullptr) << why;
    ASSERT_TRUE(YcbcrSample().ok) << "fixture from tiffcp";
  }
  const KovLibrary *lib_ = nullptr;
};

enum Outcome { kFailsAtHeader = 1, kFailsAtOpen = 2, kFailsInData = 3, kDecodes = 0 };

struct MalformedCase {
  const char *name;
  void (*mutate)(Bytes *tables, Bytes *strip);
  int stage;        // where it must fail (Outcome), 0 when it decodes
  int32_t result;   // expected low half, 0 for any failure
  bool dataEnded;   // a decoding datastream: the library says its data ended early
};

void Empty(Bytes *, Bytes *strip) { strip->clear(); }
void OnlyStartMarker(Bytes *, Bytes *strip) { strip->resize(2); }
void CutInHeader(Bytes *, Bytes *strip) { strip->resize(FindMarker(*strip, 0xC0) + 6); }
void Garbage(Bytes *, Bytes *strip) {
  for (size_t i = 0; i < strip->size(); ++i) (*strip)[i] = (uint8_t)(i * 7 + 3);
}
void NoTables(Bytes *tables, Bytes *) { tables->clear(); }
void TablesAreGarbage(Bytes *tables, Bytes *) {
  for (size_t i = 2; i < tables->size(); ++i) (*tables)[i] = 0x5A;
}
void TablesAreAnImage(Bytes *tables, Bytes *strip) {
  *tables = JoinTablesAndImage(*tables, *strip);
}
void TwelveBitPrecision(Bytes *, Bytes *strip) { (*strip)[FindMarker(*strip, 0xC0) + 4] = 12; }
void ZeroWidth(Bytes *, Bytes *strip) { PutBigEndian16(strip, FindMarker(*strip, 0xC0) + 7, 0); }
void ElevenComponents(Bytes *, Bytes *strip) { (*strip)[FindMarker(*strip, 0xC0) + 9] = 11; }
void BadSampling(Bytes *, Bytes *strip) { (*strip)[FindMarker(*strip, 0xC0) + 11] = 0x77; }
void CutInEntropyData(Bytes *, Bytes *strip) { strip->resize(strip->size() / 2); }
void TrailingJunk(Bytes *, Bytes *strip) { strip->insert(strip->end(), 300, 0xAB); }
void JunkBeforeEnd(Bytes *, Bytes *strip) { strip->insert(strip->end() - 2, 9, 0x5A); }
void JunkBeforeScan(Bytes *, Bytes *strip) {
  strip->insert(strip->begin() + (long)FindMarker(*strip, 0xDA), 5, 0x33);
}
void EndMarkerInEntropyData(Bytes *, Bytes *strip) {
  size_t at = FindMarker(*strip, 0xDA) + (strip->size() - FindMarker(*strip, 0xDA)) / 3;
  (*strip)[at] = 0xFF;
  (*strip)[at + 1] = 0xD9;
}
void CutAfterFirstRows(Bytes *, Bytes *strip) {
  strip->resize(FindMarker(*strip, 0xDA) + (strip->size() - FindMarker(*strip, 0xDA)) * 3 / 4);
}
void NoEndMarker(Bytes *, Bytes *strip) { strip->resize(strip->size() - 2); }

const MalformedCase kMalformedCases[] = {
    {"empty_strip", Empty, kFailsAtHeader, 2, false},
    {"only_start_marker", OnlyStartMarker, kFailsAtHeader, 2, false},
    {"cut_in_frame_header", CutInHeader, kFailsAtHeader, 2, false},
    {"garbage_strip", Garbage, kFailsAtHeader, 2, false},
    {"abbreviated_without_tables", NoTables, kFailsAtOpen, 2, false},
    {"tables_are_garbage", TablesAreGarbage, kFailsAtOpen, 2, false},
    {"tables_hold_an_image", TablesAreAnImage, kFailsAtHeader, 4, false},
    {"twelve_bit_precision", TwelveBitPrecision, kFailsAtHeader, 2, false},
    {"zero_width", ZeroWidth, kFailsAtHeader, 2, false},
    {"eleven_components", ElevenComponents, kFailsAtHeader, 2, false},
    {"sampling_factor_7", BadSampling, kFailsAtHeader, 2, false},
    // Like libtiff, a datastream cut short or followed by junk decodes: libjpeg
    // warns, fills what is missing, and every row is delivered. Rows made up
    // after the data ended are reported as such; other warnings are not.
    {"cut_in_entropy_data", CutInEntropyData, kDecodes, 0, true},
    {"cut_in_the_last_rows", CutAfterFirstRows, kDecodes, 0, true},
    {"end_marker_in_entropy_data", EndMarkerInEntropyData, kDecodes, 0, true},
    {"trailing_junk", TrailingJunk, kDecodes, 0, false},
    {"junk_before_the_end_marker", JunkBeforeEnd, kDecodes, 0, false},
    {"junk_before_the_scan", JunkBeforeScan, kDecodes, 0, false},
    {"no_end_marker", NoEndMarker, kDecodes, 0, false},
};

class MalformedStreamTest : public MalformedTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedStreamTest, FailsWhereExpected) {
  const MalformedCase &c = GetParam();
  Bytes tables = YcbcrSample().tables, strip = YcbcrSample().strip;
  c.mutate(&tables, &strip);
  Expanded e = ExpandStrip(*lib_, tables, strip);
  if (c.stage == kDecodes) {
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.rows, 16);
    EXPECT_EQ(e.pixels.size(), 16u * 40 * 3);
    if (!c.dataEnded) {
      EXPECT_EQ(e.dataEndedCalls, 0);
      return;
    }
    // Said by the call that met the end and by every one after it.
    ASSERT_GE(e.firstDataEnded, 0) << "the early end was not reported";
    EXPECT_EQ(e.dataEndedCalls, e.calls - e.firstDataEnded);
    return;
  }
  EXPECT_NE(e.result, 0);
  EXPECT_EQ(e.stage, c.stage);
  if (c.result) {
    EXPECT_EQ(e.result, c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MalformedStreamTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase> &info) {
                           return std::string(info.param.name);
                         });

// A progressive header claiming 65500 x 65500 (the largest size libjpeg
// accepts) would need gigabytes of coefficients; the library refuses it at
// open instead of allocating them.
TEST_F(MalformedTest, HugeProgressiveImageIsRefusedAtOpen) {
  std::string dir = ScratchDir();
  ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"from PIL import Image; "
                      "Image.new('RGB', (16, 16), (10, 200, 30)).save('" + dir +
                      "/prog.jpg', progressive=True)\""));
  Bytes jpeg = ReadWholeFile(dir + "/prog.jpg");
  size_t sof = FindMarker(jpeg, 0xC2);
  ASSERT_NE(sof, std::string::npos);
  PutBigEndian16(&jpeg, sof + 5, 65500);
  PutBigEndian16(&jpeg, sof + 7, 65500);
  Expanded e = ExpandStrip(*lib_, Bytes(), jpeg);
  EXPECT_EQ(e.stage, kFailsAtOpen);
  EXPECT_NE(e.result, 0);
}

// A baseline header claiming 65500 x 65500 decodes row by row in small
// buffers; abandoning it early is reported, not a fault.
TEST_F(MalformedTest, HugeBaselineImageDecodesInSmallPieces) {
  Bytes strip = YcbcrSample().strip;
  size_t sof = FindMarker(strip, 0xC0);
  PutBigEndian16(&strip, sof + 5, 65500);
  PutBigEndian16(&strip, sof + 7, 65500);
  ExpandOptions options;
  options.maxRows = 32;
  Expanded e = ExpandStrip(*lib_, YcbcrSample().tables, strip, options);
  EXPECT_EQ(e.width, 65500);
  EXPECT_EQ(e.rows, 65500);
  EXPECT_EQ(e.pixels.size(), 32u * 65500 * 3);
  EXPECT_EQ(e.stage, 4);
  EXPECT_EQ(e.result, 5) << "closed before its last row";
}

// Random damage to a valid strip and its tables: every call returns, and a
// success always delivers exactly the rows it reported.
TEST_F(MalformedTest, RandomDamageNeverFaults) {
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int failures = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes tables = YcbcrSample().tables, strip = YcbcrSample().strip;
    Bytes &target = (round % 5 == 0) ? tables : strip;
    int edits = 1 + next() % 6;
    for (int i = 0; i < edits; ++i) target[next() % target.size()] = (uint8_t)next();
    if (round % 7 == 0) target.resize(next() % target.size());
    ExpandOptions options;
    options.linesPerCall = (uint16_t)(1 + next() % 8);
    Expanded e = ExpandStrip(*lib_, tables, strip, options);
    if (e.result != 0) {
      ++failures;
      continue;
    }
    ASSERT_EQ(e.pixels.size(), (size_t)e.rows * e.rowBytes) << "round " << round;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(MalformedTest, UnusableExpandRecordsAreRefused) {
  EXPECT_EQ(lib_->expandReadHeader(nullptr) & 0xFFFF, 1);
  JpegExpandParams p = {};
  p.flags = kJpegExpandFlags | kJpegHasTables;  // tables promised, none given
  EXPECT_EQ(lib_->expandReadHeader(&p) & 0xFFFF, 1);
  EXPECT_EQ(lib_->expandData(&p) & 0xFFFF, 1);
  EXPECT_EQ(lib_->expandClose(&p) & 0xFFFF, 1);
  std::vector<double> work(8, 0.0);
  p.work = work.data();
  p.workSize = sizeof(double) * 8;  // far too small for a session
  p.flags = kJpegExpandFlags;
  EXPECT_EQ(lib_->expandOpen(&p) & 0xFFFF, 1);
  EXPECT_EQ(lib_->expandData(&p) & 0xFFFF, 1) << "never opened";
}

TEST_F(MalformedTest, LineBufferSmallerThanARowIsRefused) {
  ExpandOptions options;
  options.lineBufferBytes = 40 * 3 - 1;
  Expanded e = ExpandStrip(*lib_, YcbcrSample().tables, YcbcrSample().strip, options);
  EXPECT_EQ(e.stage, 3);
  EXPECT_EQ(e.result, 1);
  EXPECT_TRUE(e.pixels.empty());
  // A buffer of 2.5 rows gets 2 rows per call whatever the line count asks.
  options.lineBufferBytes = 40 * 3 * 5 / 2;
  options.linesPerCall = 8;
  e = ExpandStrip(*lib_, YcbcrSample().tables, YcbcrSample().strip, options);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.calls, 8);
  EXPECT_EQ(e.pixels.size(), 16u * 40 * 3);
}

}  // namespace
