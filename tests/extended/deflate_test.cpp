// Deflate strips a writer got wrong or a file made to hurt: a stream whose
// checksum does not match, one cut short, one with no checksum, and one that
// expands far past its chunk. Damage fails the read as every damaged chunk
// does (0, ErrorCode 1, LastError 4) with the other strips in place, and
// libtiff refuses the same strips; a stream that goes on past its chunk gives
// the chunk's bytes, libtiff's, at the cost of the chunk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <tiffio.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "extended_support.h"
#include "interface/workers.h"

namespace {

const uint32_t kWidth = 16;

Bytes Row(int32_t r) {
  Bytes row(kWidth);
  // Row 2, the one the cases change, holds 70 at pixel 7.
  for (uint32_t i = 0; i < kWidth; ++i) row[i] = (uint8_t)(10 * i + 5 * (r - 2));
  return row;
}

Bytes Compressed(const Bytes &data) {
  Bytes out(compressBound((uLong)data.size()));
  uLongf size = (uLongf)out.size();
  compress2(out.data(), &size, data.data(), (uLong)data.size(), 9);
  out.resize(size);
  return out;
}

// One final stored block: the bytes stand in the stream as they are.
Bytes Stored(const Bytes &data) {
  Bytes z = {0x78, 0x01, 0x01, (uint8_t)data.size(), (uint8_t)(data.size() >> 8),
             (uint8_t)~data.size(), (uint8_t)(~data.size() >> 8)};
  z.insert(z.end(), data.begin(), data.end());
  uint32_t check = (uint32_t)adler32(adler32(0, nullptr, 0), data.data(), (uInt)data.size());
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back((uint8_t)(check >> shift));
  return z;
}

// The row, then 256 MB of zeros, in a stream of about 255 KB: made once,
// streamed from a small buffer.
const Bytes &ExpandingStream() {
  static const Bytes stream = [] {
    Bytes out;
    z_stream s = z_stream();
    deflateInit(&s, 9);
    Bytes zeros(1 << 20, 0), part(1 << 16);
    Bytes first = Row(2);
    auto feed = [&](const Bytes &in, int flush) {
      s.next_in = const_cast<Bytef *>(in.data());
      s.avail_in = (uInt)in.size();
      do {
        s.next_out = part.data();
        s.avail_out = (uInt)part.size();
        deflate(&s, flush);
        out.insert(out.end(), part.begin(), part.end() - s.avail_out);
      } while (s.avail_out == 0);
    };
    feed(first, Z_NO_FLUSH);
    for (int i = 0; i < 256; ++i) feed(zeros, i == 255 ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&s);
    return out;
  }();
  return stream;
}

// A little-endian grey file of strips of one row, strip i holding stream
// stripStream[i]; several strips may point at one stream.
bool WriteStrips(const std::string &path, const std::vector<Bytes> &streams,
                 const std::vector<int> &stripStream) {
  std::vector<uint32_t> at;
  Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  for (const Bytes &s : streams) {
    at.push_back((uint32_t)file.size());
    file.insert(file.end(), s.begin(), s.end());
  }
  if (file.size() & 1) file.push_back(0);
  uint32_t strips = (uint32_t)stripStream.size();
  const int kEntries = 10;
  uint32_t ifd = (uint32_t)file.size();
  uint32_t arrays = ifd + 2 + 12 * kEntries + 4;
  auto put16 = [&](uint32_t v) { file.push_back((uint8_t)v), file.push_back((uint8_t)(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag), put16(type), put32(count), put32(value);
  };
  memcpy(&file[4], &ifd, 4);
  put16(kEntries);
  entry(256, 3, 1, kWidth);
  entry(257, 3, 1, strips);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 8);
  entry(262, 3, 1, 1);
  entry(273, 4, strips, strips == 1 ? at[stripStream[0]] : arrays);
  entry(277, 3, 1, 1);
  entry(278, 3, 1, 1);
  entry(279, 4, strips, strips == 1 ? (uint32_t)streams[stripStream[0]].size() : arrays + 4 * strips);
  entry(284, 3, 1, 1);
  put32(0);
  if (strips > 1) {
    for (int s : stripStream) put32(at[s]);
    for (int s : stripStream) put32((uint32_t)streams[s].size());
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  return fclose(f) == 0 && ok;
}

// What libtiff makes of one strip: its 16 bytes, or nothing when it refuses it.
bool LibtiffStrip(const std::string &path, uint32_t strip, Bytes *row) {
  TIFFErrorHandler quiet = TIFFSetErrorHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  row->assign(kWidth, 0);
  tmsize_t got = tif ? TIFFReadEncodedStrip(tif, strip, row->data(), kWidth) : -1;
  if (tif) TIFFClose(tif);
  TIFFSetErrorHandler(quiet);
  return got == (tmsize_t)kWidth;
}

// ---------------------------------------------------------------- one strip changed

struct StripCase {
  const char *name;
  Bytes (*stream)();
  bool damaged;
};

const StripCase kStripCases[] = {
    {"sound", [] { return Compressed(Row(2)); }, false},
    {"sound_stored", [] { return Stored(Row(2)); }, false},
    {"bytes_after_the_checksum",
     [] {
       Bytes z = Stored(Row(2));
       z.insert(z.end(), {0x12, 0x34, 0x56});
       return z;
     },
     false},
    // Pixel 7 reads 185 instead of 70: only the checksum tells.
    {"one_stored_byte_changed",
     [] {
       Bytes z = Stored(Row(2));
       z[7 + 7] = 185;
       return z;
     },
     true},
    {"checksum_wrong",
     [] {
       Bytes z = Compressed(Row(2));
       z.back() ^= 0x40;
       return z;
     },
     true},
    {"no_checksum",
     [] {
       Bytes z = Stored(Row(2));
       z.resize(z.size() - 4);
       return z;
     },
     true},
    {"cut_in_the_block",
     [] {
       Bytes z = Stored(Row(2));
       z.resize(z.size() - 10);
       return z;
     },
     true},
    // No zlib header: a raw Deflate stream, which libtiff refuses too.
    {"raw_deflate",
     [] {
       Bytes z = Stored(Row(2));
       return Bytes(z.begin() + 2, z.end() - 4);
     },
     true},
    // Goes on far past its chunk, its checksum 256 MB away.
    {"expands_far_past", [] { return ExpandingStream(); }, false},
};

class DeflateStrip : public ::testing::TestWithParam<StripCase> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
};

TEST_P(DeflateStrip, ReadAsLibtiffDoes) {
  const StripCase &c = GetParam();
  std::string path = ScratchPath(std::string("deflate-") + c.name + ".tif");
  std::vector<Bytes> streams = {Compressed(Row(0)), Compressed(Row(1)), c.stream(), Compressed(Row(3))};
  ASSERT_TRUE(WriteStrips(path, streams, {0, 1, 2, 3}));
  Bytes libtiffRow;
  ASSERT_EQ(LibtiffStrip(path, 2, &libtiffRow), !c.damaged) << "libtiff's verdict differs";

  ASSERT_TRUE(PoisonErrorValues());
  ModuleRead read = ReadWithModule(path, ReadRequest());
  ASSERT_NE(read.header, 0);
  if (c.damaged) {
    EXPECT_EQ(read.pixels.result, 0);
    EXPECT_EQ(read.pixels.errorCode, 1);
    EXPECT_EQ(read.pixels.lastError, 4);
  } else {
    ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                     << read.pixels.lastError;
    EXPECT_EQ(TopRow(read.dib, 2), libtiffRow);
    EXPECT_EQ(TopRow(read.dib, 2), Row(2));
  }
  for (int32_t r : {0, 1, 3}) EXPECT_EQ(TopRow(read.dib, r), Row(r)) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Streams, DeflateStrip, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- bounded cost

// The resident memory's high-water mark, reset by the kernel on request, in KB.
int64_t StatusKb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kb = atoll(line + n + 1);
  fclose(f);
  return kb;
}

bool ResetPeak() {
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

struct BoundCase {
  const char *name;
  int strips;
  int32_t workers;
};

const BoundCase kBoundCases[] = {
    {"one_strip", 1, 3},
    {"64_strips_on_3_workers", 64, 3},
    {"64_strips_on_8_workers", 64, 8},
};

class ExpandingDeflate : public ::testing::TestWithParam<BoundCase> {
 protected:
  void SetUp() override { UseExtendedRead(true); }
  void TearDown() override { LimitWorkers(0); }
};

// Each strip needs 16 bytes; each is 256 MB away from its stream's end.
TEST_P(ExpandingDeflate, CostsWhatTheChunksNeed) {
  const BoundCase &c = GetParam();
  std::string path = ScratchPath(std::string("deflate-expanding-") + c.name + ".tif");
  ASSERT_TRUE(WriteStrips(path, {ExpandingStream()}, std::vector<int>((size_t)c.strips, 0)));
  Bytes libtiffRow;
  ASSERT_TRUE(LibtiffStrip(path, (uint32_t)c.strips - 1, &libtiffRow));
  ASSERT_EQ(libtiffRow, Row(2));

  LimitWorkers(c.workers);
  if (!ResetPeak()) GTEST_SKIP() << "the kernel keeps no resettable peak of resident memory";
  int64_t before = StatusKb("VmRSS");
  auto started = std::chrono::steady_clock::now();
  ModuleRead read = ReadWithModule(path, ReadRequest());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int64_t peak = StatusKb("VmHWM");
  ASSERT_GE(before, 0);
  ASSERT_EQ(read.pixels.result, 1) << "ErrorCode " << read.pixels.errorCode << " LastError "
                                   << read.pixels.lastError;
  for (int32_t r = 0; r < c.strips; ++r) ASSERT_EQ(TopRow(read.dib, r), libtiffRow) << "row " << r;
  EXPECT_LT(seconds, 1.0);
  EXPECT_LT(peak - before, 64 << 10) << "KB more resident at the peak of the read";
}

INSTANTIATE_TEST_SUITE_P(Files, ExpandingDeflate, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

}  // namespace
