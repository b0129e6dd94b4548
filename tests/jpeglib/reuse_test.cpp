// One decoder kept across strips (record word 58 set) must decode every strip
// exactly as a fresh decoder does: whatever the strip before it was (another
// width, another component count, a complete datastream with tables of its
// own, other JPEGTables, a failure), nothing of it may reach the next one.
#include <gtest/gtest.h>

#include "kov_client.h"
#include "tiff_oracle.h"

namespace {

struct Piece {
  const char *what;
  Bytes tables, strip;
};

class ReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    lib_ = LoadKovLibrary(&why);
    ASSERT_NE(lib_, nullptr) << why;
  }

  // The strips of an image compressed by the library: JPEGTables and
  // abbreviated strips, or (tables empty) complete datastreams.
  Piece Make(const char *what, uint16_t width, uint16_t height, uint16_t colourModel,
             uint16_t quality, bool abbreviated, size_t strip = 0) {
    uint32_t components = colourModel == 6 ? 3 : 1;
    CompressOptions options;
    options.colourModel = colourModel;
    options.quality = quality;
    options.abbreviated = abbreviated;
    options.rowsPerStrip = 16;
    Compressed c = CompressImage(*lib_, TestPattern(width, height, components, quality), width,
                                 height, options);
    EXPECT_EQ(c.result, 0) << what;
    Piece piece{what, {}, {}};
    if (strip < c.strips.size()) piece.strip = c.strips[strip];
    if (abbreviated) piece.tables = CompressTables(*lib_, colourModel, quality);
    return piece;
  }

  const KovLibrary *lib_ = nullptr;
};

TEST_F(ReuseTest, EveryStripDecodesAsWithAFreshDecoder) {
  Piece hi0 = Make("q90 strip 0", 64, 48, 6, 90, true, 0);
  Piece hi1 = Make("q90 strip 1", 64, 48, 6, 90, true, 1);
  Piece hi2 = Make("q90 strip 2", 64, 48, 6, 90, true, 2);
  // A complete datastream at quality 10 handed over with the q90 JPEGTables:
  // its own tables replace them for this strip only.
  Piece own = Make("complete q10 strip", 64, 48, 6, 10, false, 1);
  own.tables = hi0.tables;
  Piece wideGrey = Make("wide grey q50", 1500, 32, 1, 50, true, 1);
  Piece broken = hi1;
  broken.what = "q90 strip cut to its header";
  broken.strip.resize(broken.strip.size() / 8);
  Piece bare = Make("complete q30 strip, no tables", 64, 48, 6, 30, false, 0);

  const Piece *sequence[] = {&hi0, &own, &hi1, &wideGrey, &hi2, &bare,
                             &hi1, &broken, &hi2, &own, &hi0};
  std::vector<Expanded> fresh;
  for (const Piece *piece : sequence) {
    fresh.push_back(ExpandStrip(*lib_, piece->tables, piece->strip));
  }
  ASSERT_EQ(fresh[0].result, 0);
  ASSERT_EQ(fresh[1].result, 0);
  ASSERT_EQ(fresh[3].result, 0);
  ASSERT_EQ(fresh[5].result, 0);
  EXPECT_FALSE(fresh[0].pixels == fresh[9].pixels) << "the q10 strip must look different";

  ExpandOptions keep;
  keep.keepDecoder = true;
  keep.linesPerCall = 3;
  for (size_t i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) {
    keep.keepDecoder = i + 1 < sizeof sequence / sizeof sequence[0];
    Expanded e = ExpandStrip(*lib_, sequence[i]->tables, sequence[i]->strip, keep);
    EXPECT_EQ(e.result, fresh[i].result) << sequence[i]->what << " at " << i;
    EXPECT_EQ(e.rows, fresh[i].rows) << sequence[i]->what << " at " << i;
    EXPECT_TRUE(e.pixels == fresh[i].pixels) << sequence[i]->what << " at " << i;
  }
}

struct Feed {
  JpegExpandParams params;  // first: the callback gets its address
  const Bytes *strip;
};

const uint8_t kEoi[2] = {0xFF, 0xD9};

int32_t KOV_CALL FeedOnce(uint8_t **data, int32_t, JpegExpandParams *params) {
  Feed *feed = reinterpret_cast<Feed *>(params);
  if (params->stripBytesLeft) {
    int32_t n = (int32_t)params->stripBytesLeft;
    params->stripBytesLeft = 0;
    *data = const_cast<uint8_t *>(feed->strip->data());
    return n;
  }
  *data = const_cast<uint8_t *>(kEoi);
  return 2;
}

// A strip given up after its header (as the module gives up when the header
// disagrees with the directory: no open, no close) leaves the next strip
// decoding normally, and the work block of a closed strip opens nothing.
TEST_F(ReuseTest, StripGivenUpAfterItsHeaderLeavesNothingBehind) {
  Piece hi0 = Make("q90 strip 0", 64, 48, 6, 90, true, 0);
  Piece hi1 = Make("q90 strip 1", 64, 48, 6, 90, true, 1);
  Expanded fresh = ExpandStrip(*lib_, hi1.tables, hi1.strip);
  ASSERT_EQ(fresh.result, 0);

  Feed feed = {};
  feed.strip = &hi0.strip;
  JpegExpandParams &p = feed.params;
  p.tables = hi0.tables.data();
  p.tablesBytes = (uint32_t)hi0.tables.size();
  p.flags = kJpegExpandFlags | kJpegHasTables;
  p.source = FeedOnce;
  p.keepDecoder = 1;
  p.stripBytesLeft = (uint32_t)hi0.strip.size();
  ASSERT_EQ(lib_->expandReadHeader(&p) & 0xFFFF, 0);

  ExpandOptions keep;
  keep.keepDecoder = true;
  Expanded next = ExpandStrip(*lib_, hi1.tables, hi1.strip, keep);
  EXPECT_EQ(next.result, 0);
  EXPECT_TRUE(next.pixels == fresh.pixels);

  // The header read above is gone: opening this record reads its strip
  // afresh. Then a data call with its closed work block after another strip
  // was opened elsewhere.
  p.stripBytesLeft = (uint32_t)hi0.strip.size();
  std::vector<double> work(p.workSize / sizeof(double) + 1);
  Bytes line(p.lineBytes * 2);
  p.work = work.data();
  p.lineBuffer = line.data();
  p.lineBytes = (uint32_t)line.size();
  ASSERT_EQ(lib_->expandOpen(&p) & 0xFFFF, 0);
  p.lines = 2;
  EXPECT_EQ(lib_->expandData(&p) & 0xFFFF, 0);
  EXPECT_EQ(p.lines, 2);
  EXPECT_EQ(lib_->expandClose(&p) & 0xFFFF, 5) << "closed before its last row";
  next = ExpandStrip(*lib_, hi1.tables, hi1.strip, keep);
  EXPECT_TRUE(next.pixels == fresh.pixels);
  p.lines = 2;
  EXPECT_EQ(lib_->expandData(&p) & 0xFFFF, 1) << "a closed session decodes nothing";
  EXPECT_EQ(lib_->expandClose(&p) & 0xFFFF, 1);
  keep.keepDecoder = false;
  next = ExpandStrip(*lib_, hi1.tables, hi1.strip, keep);
  EXPECT_TRUE(next.pixels == fresh.pixels);
}

}  // namespace
