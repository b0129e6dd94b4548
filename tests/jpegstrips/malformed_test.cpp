// JPEG TIFFs with false directory values: each read ends with the outcome
// its case names, never reads or writes outside its buffers (sanitizer
// build) and never takes memory a false count asks for.
#include <string.h>

#include "strips_fixture.h"

namespace {

// The entry of tag in the first directory of a little-endian TIFF, or -1.
long FindEntry(const Bytes &tiff, uint16_t tag) {
  if (tiff.size() < 8 || tiff[0] != 'I') return -1;
  uint32_t ifd;
  memcpy(&ifd, &tiff[4], 4);
  uint16_t count;
  if (ifd + 2 > tiff.size()) return -1;
  memcpy(&count, &tiff[ifd], 2);
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = ifd + 2 + 12 * (size_t)i;
    if (at + 12 > tiff.size()) return -1;
    uint16_t t;
    memcpy(&t, &tiff[at], 2);
    if (t == tag) return (long)at;
  }
  return -1;
}

// Sets an entry's count (when given) and its 32-bit value field, or the low
// 16 bits of it for a SHORT entry.
bool PatchEntry(Bytes *tiff, uint16_t tag, int64_t count, uint32_t value) {
  long at = FindEntry(*tiff, tag);
  if (at < 0) return false;
  if (count >= 0) {
    uint32_t c = (uint32_t)count;
    memcpy(&(*tiff)[at + 4], &c, 4);
  }
  uint16_t type;
  memcpy(&type, &(*tiff)[at + 2], 2);
  if (type == 3) {
    uint16_t v = (uint16_t)value;
    memcpy(&(*tiff)[at + 8], &v, 2);
  } else {
    memcpy(&(*tiff)[at + 8], &value, 4);
  }
  return true;
}

uint32_t EntryValue(const Bytes &tiff, uint16_t tag) {
  long at = FindEntry(tiff, tag);
  uint32_t v = 0;
  if (at >= 0) memcpy(&v, &tiff[at + 8], 4);
  return v;
}

const uint16_t kTagWidth = 256, kTagStripOffsets = 273, kTagSamples = 277,
               kTagStripByteCounts = 279, kTagJpegTables = 347;

struct FileCase {
  const char *name;
  void (*patch)(Bytes *tiff);
  int32_t result;     // of ixoReadDIBImg
  int32_t errorCode;  // ErrorCode after it
};

// The tables count reaches far past the end: cut to the file, the tables
// still parse (libjpeg stops at their end), and the image decodes.
void HugeTablesCount(Bytes *t) { PatchEntry(t, kTagJpegTables, 0x7FFFFFF0, EntryValue(*t, kTagJpegTables)); }
void TablesPastTheEnd(Bytes *t) { PatchEntry(t, kTagJpegTables, -1, (uint32_t)t->size() + 100); }
void TablesCountZero(Bytes *t) { PatchEntry(t, kTagJpegTables, 0, EntryValue(*t, kTagJpegTables)); }
void TablesAtTheStrip(Bytes *t) { PatchEntry(t, kTagJpegTables, -1, EntryValue(*t, kTagStripOffsets)); }
void StripBytesZero(Bytes *t) { PatchEntry(t, kTagStripByteCounts, -1, 0); }
void StripBytesHuge(Bytes *t) { PatchEntry(t, kTagStripByteCounts, -1, 0x7FFFFFF0); }
void StripPastTheEnd(Bytes *t) { PatchEntry(t, kTagStripOffsets, -1, (uint32_t)t->size() + 4); }
void StripIsTheTables(Bytes *t) { PatchEntry(t, kTagStripOffsets, -1, EntryValue(*t, kTagJpegTables)); }
void WiderThanTheStream(Bytes *t) { PatchEntry(t, kTagWidth, -1, 41); }
void OneSample(Bytes *t) { PatchEntry(t, kTagSamples, -1, 1); }

const FileCase kFileCases[] = {
    {"huge_tables_count", HugeTablesCount, 1, 0},
    {"tables_past_the_end", TablesPastTheEnd, 0, kErrorJpegRead},
    {"tables_count_zero", TablesCountZero, 0, kErrorJpegRead},
    {"tables_at_the_strip", TablesAtTheStrip, 0, kErrorRead},
    {"strip_bytes_zero", StripBytesZero, 0, kErrorRead},
    {"strip_bytes_huge", StripBytesHuge, 0, kErrorRead},
    {"strip_past_the_end", StripPastTheEnd, 0, kErrorRead},
    {"strip_is_the_tables", StripIsTheTables, 0, kErrorRead},
    {"wider_than_the_stream", WiderThanTheStream, 0, kErrorJpegRead},
    {"one_sample_of_ycbcr", OneSample, 0, kErrorJpegRead},
};

class MalformedFileTest : public StripsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MalformedFileTest, ReadEndsAsExpected) {
  const FileCase &c = GetParam();
  std::string good = MakeTiffcpFile("malformed", 40, 32, 3, "-c jpeg:75 -r 32");
  Bytes tiff = ReadWholeFile(good);
  ASSERT_FALSE(tiff.empty());
  c.patch(&tiff);
  std::string path = dir_ + "/malformed-" + c.name + ".tif";
  ASSERT_TRUE(WriteWholeFile(path, tiff));
  FileHandle file = OpenRead(path);
  ImageInfo info = {};
  if (ixoReadHeader(file, &info, 0) != 1) {
    EXPECT_EQ(c.result, 0) << "the header was refused";
    return;
  }
  // The host sizes its DIB from the header it was given.
  Bytes dib((size_t)info.lineBytes * info.height + 16, 0xCC);
  PixelStore memory = {(int32_t)dib.size() - 16, kStoreAddress, (uintptr_t)dib.data()};
  int32_t result = ixoReadDIBImg(file, &memory, 0);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ErrorCode, c.errorCode);
  EXPECT_EQ(Bytes(dib.end() - 16, dib.end()), Bytes(16, 0xCC)) << "wrote past the DIB";
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
