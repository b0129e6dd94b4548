// Old-style JPEG chunks: the image's datastream parts gathered once, then
// each chunk handed to the JPEG codec library as a datastream of its own,
// in pieces (a header built here, the chunk's coded bytes as loaded, an
// end-of-image marker), and decoded into TIFF's data units.
#include "reader/codecs/ojpeg_chunks.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "interface/jpeg_state.h"
#include "interface/workers.h"
#include "reader/codecs/codec_table.h"
#include "reader/codecs/jpeg_chunks.h"
#include "reader/directory.h"

OldJpegTagInfo TiffOldJpegTags;

static_assert(offsetof(OldJpegChunks, params) == 0, "the source callback finds the pieces from the record");

namespace {

const uint8_t kSoi = 0xD8;
const uint8_t kEoi = 0xD9;
const uint8_t kSos = 0xDA;
const uint8_t kDqt = 0xDB;
const uint8_t kDht = 0xC4;
const uint8_t kDri = 0xDD;
const uint8_t kSof0 = 0xC0;
const uint8_t kSof1 = 0xC1;
const uint8_t kRst0 = 0xD0;
const uint8_t kRst7 = 0xD7;
const uint8_t kTem = 0x01;
const uint32_t kBaselineProc = 1;

// The image's table segments fit here with room to spare: four quantisation
// tables and eight Huffman tables of 256 values take under 3 KB.
const int32_t kTablesCapacity = 16384;
// What is looked at of an interchange stream without a length, and of the
// first chunk's leading markers.
const int32_t kHeaderLookBytes = 65536;

uint8_t EndOfImage[2] = {0xFF, kEoi};

int32_t Damaged() { return Refuse(kErrorRead, kLastErrorFormat); }

uint32_t Big16(const uint8_t *at) { return (uint32_t)at[0] << 8 | at[1]; }

void PutBig16(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)(value >> 8);
  at[1] = (uint8_t)value;
}

int32_t IsRestart(uint8_t marker) { return marker >= kRst0 && marker <= kRst7; }

// What a run of marker segments says.
struct Segments {
  uint8_t *tables = nullptr;  // where DQT and DHT segments are gathered; null: skipped
  int32_t tablesRoom = 0;
  int32_t tablesBytes = 0;
  int32_t hasFrame = 0;
  uint8_t frameMarker = 0;
  int32_t precision = 0;
  int32_t components = 0;
  OldJpegComponent component[4] = {};
  int32_t hasRestart = 0;
  uint32_t restart = 0;
  int32_t scanAt = -1;        // where the SOS segment starts
  int32_t scanBytes = 0;
  uint8_t scan[16] = {};
  int32_t end = 0;            // where the segments end: the coded data, if any
  int32_t malformed = 0;      // a segment was cut short or could not be taken
};

void TakeFrame(const uint8_t *segment, int32_t bytes, Segments &s) {
  int32_t count = bytes >= 10 ? segment[9] : 0;
  if (count < 1 || count > 4 || bytes != 10 + 3 * count) {
    s.malformed = 1;
    return;
  }
  s.hasFrame = 1;
  s.frameMarker = segment[1];
  s.precision = segment[4];
  s.components = count;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *c = segment + 10 + 3 * i;
    s.component[i] = OldJpegComponent{c[0], (uint8_t)(c[1] >> 4), (uint8_t)(c[1] & 15), c[2]};
  }
}

void TakeTables(const uint8_t *segment, int32_t bytes, Segments &s) {
  if (!s.tables) return;
  if (bytes > s.tablesRoom - s.tablesBytes) {
    s.malformed = 1;
    return;
  }
  memcpy(s.tables + s.tablesBytes, segment, (size_t)bytes);
  s.tablesBytes += bytes;
}

// Walks the marker segments at bytes[0, count): start-of-image, restart and
// fill bytes are passed over, tables gathered, the frame, the restart
// interval and the scan header taken. Stops after the scan header, at an
// end-of-image marker or at the first byte that begins no marker.
void ReadSegments(const uint8_t *bytes, int32_t count, Segments &s) {
  int32_t at = 0;
  while (at + 2 <= count && bytes[at] == 0xFF) {
    uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == kEoi) break;
    if (marker == kSoi || marker == kTem || IsRestart(marker)) {
      at += 2;
      continue;
    }
    if (at + 4 > count) {
      s.malformed = 1;
      break;
    }
    int32_t length = (int32_t)Big16(bytes + at + 2);
    if (length < 2 || length > count - at - 2) {
      s.malformed = 1;
      break;
    }
    const uint8_t *segment = bytes + at;
    int32_t segmentBytes = length + 2;
    if (marker == kDqt || marker == kDht) {
      TakeTables(segment, segmentBytes, s);
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != 0xC8 &&
               marker != 0xCC) {
      TakeFrame(segment, segmentBytes, s);
    } else if (marker == kDri) {
      if (length != 4) s.malformed = 1;
      else s.hasRestart = 1, s.restart = Big16(segment + 4);
    } else if (marker == kSos) {
      // A scan of n components is 6 + 2n bytes after its marker.
      if (length < 8 || length > 14) {
        s.malformed = 1;
      } else {
        s.scanAt = at;
        s.scanBytes = segmentBytes;
        memcpy(s.scan, segment, (size_t)segmentBytes);
      }
      at += segmentBytes;
      break;
    }
    at += segmentBytes;
  }
  s.end = at;
}

int32_t ReadAt(FileHandle file, int64_t position, uint8_t *to, int32_t count) {
  if (position < 0 || position > INT32_MAX) return 0;
  if (SeekFile(file, (int32_t)position, FILE_BEGIN) != position) return 0;
  return ReadBytes(file, to, count) == count;
}

// Up to limit bytes at position (fewer where the file ends) into block; the
// count read, 0 when there are none, -1 when memory fails.
int32_t LoadSpan(FileHandle file, int64_t position, int32_t limit, GlobalBlock &block) {
  int64_t size = FileSize(file);
  if (position < 0 || position >= size || position > INT32_MAX || limit <= 0) return 0;
  int64_t count = size - position < limit ? size - position : limit;
  if (!block.Take((uint32_t)count)) return -1;
  if (SeekFile(file, (int32_t)position, FILE_BEGIN) != position) return 0;
  int32_t got = ReadBytes(file, block.address(), (int32_t)count);
  return got > 0 ? got : 0;
}

// The interchange stream's segments, when the file names one.
int32_t ReadInterchange(FileHandle file, uint32_t base, Segments &s) {
  const OldJpegTagInfo &tags = TiffOldJpegTags;
  if (!tags.hasInterchange || tags.interchangeOffset == 0) return 1;
  int32_t limit = tags.interchangeBytes > 0 && tags.interchangeBytes < (uint32_t)kHeaderLookBytes
                      ? (int32_t)tags.interchangeBytes
                      : kHeaderLookBytes;
  GlobalBlock block;
  int32_t got = LoadSpan(file, (int64_t)tags.interchangeOffset + base, limit, block);
  if (got < 0) return Refuse(kErrorMemory, kLastErrorMemory);
  ReadSegments(block.address(), got, s);
  return 1;
}

// One table of a table tag as a DQT or DHT segment into s's tables: 64
// quantisation values, or 16 code counts and their values. 0 when it cannot
// be read or holds no table.
int32_t TableFromTag(FileHandle file, uint32_t base, int32_t kind, int32_t index, Segments &s) {
  uint8_t segment[5 + 16 + 256];
  int64_t position = (int64_t)TiffOldJpegTags.tables[kind][index] + base;
  int32_t body;
  if (kind == 0) {
    body = 64;
    if (!ReadAt(file, position, segment + 5, 64)) return 0;
    segment[4] = (uint8_t)index;
  } else {
    if (!ReadAt(file, position, segment + 5, 16)) return 0;
    int32_t values = 0;
    for (int32_t i = 0; i < 16; ++i) values += segment[5 + i];
    if (values < 1 || values > 256 || !ReadAt(file, position + 16, segment + 21, values)) return 0;
    body = 16 + values;
    segment[4] = (uint8_t)((kind == 2 ? 0x10 : 0x00) | index);
  }
  segment[0] = 0xFF;
  segment[1] = kind == 0 ? kDqt : kDht;
  PutBig16(segment + 2, (uint32_t)(3 + body));
  TakeTables(segment, 5 + body, s);
  return !s.malformed;
}

// The tables of JPEGQTables, JPEGDCTables and JPEGACTables, one of each per
// component, as segments.
int32_t TablesFromTags(FileHandle file, uint32_t base, Segments &s) {
  for (int32_t kind = 0; kind < 3; ++kind) {
    int32_t count = TiffOldJpegTags.tableCounts[kind];
    if (count < 1) return 0;
    for (int32_t i = 0; i < count && i < 4; ++i) {
      if (!TableFromTag(file, base, kind, i, s)) return 0;
    }
  }
  return 1;
}

// The table a component of index i selects when the file only lists tables
// per component: its own, or the last listed.
uint8_t TagTable(int32_t kind, int32_t i) {
  int32_t count = TiffOldJpegTags.tableCounts[kind];
  if (count > 4) count = 4;
  return (uint8_t)(i < count ? i : count > 0 ? count - 1 : 0);
}

// The frame TIFF describes when no stream gives one: components of the
// directory, the luma sampled as YCbCrSubSampling says (2 x 2 by default).
void FrameFromDirectory(int32_t tagTables, Segments &s) {
  const TiffDirRecord &dir = TiffDirInfo;
  s.hasFrame = 1;
  s.frameMarker = kSof0;
  s.precision = 8;
  s.components = dir.samplesPerPixel < 1 ? 1 : dir.samplesPerPixel > 4 ? 4 : dir.samplesPerPixel;
  for (int32_t i = 0; i < s.components; ++i) {
    uint8_t quant = tagTables ? TagTable(0, i) : (uint8_t)(i ? 1 : 0);
    s.component[i] = OldJpegComponent{(uint8_t)(i + 1), 1, 1, quant};
  }
  if (s.components == 3 && dir.photometric == kPhotoYCbCr) {
    s.component[0].h = (uint8_t)(dir.ycbcrSubsamplingH ? dir.ycbcrSubsamplingH : 2);
    s.component[0].v = (uint8_t)(dir.ycbcrSubsamplingV ? dir.ycbcrSubsamplingV : 2);
  }
}

// The scan header of all the frame's components when no stream gives one:
// the tables of the tags per component, else luma on tables 0 and chroma on
// tables 1 as JFIF streams have them.
void ScanFromFrame(int32_t tagTables, OldJpegImage &image) {
  uint8_t *scan = image.scan;
  int32_t n = image.components;
  scan[0] = 0xFF;
  scan[1] = kSos;
  PutBig16(scan + 2, (uint32_t)(6 + 2 * n));
  scan[4] = (uint8_t)n;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t dc = tagTables ? TagTable(1, i) : (uint8_t)(i ? 1 : 0);
    uint8_t ac = tagTables ? TagTable(2, i) : (uint8_t)(i ? 1 : 0);
    scan[5 + 2 * i] = image.component[i].id;
    scan[6 + 2 * i] = (uint8_t)(dc << 4 | ac);
  }
  scan[5 + 2 * n] = 0;
  scan[6 + 2 * n] = 63;
  scan[7 + 2 * n] = 0;
  image.scanBytes = 8 + 2 * n;
}

// Where the first chunk lies, from the chunk arrays as the directory read
// left them; 0 when it cannot be known.
int64_t FirstChunkPosition(FileHandle file, uint32_t base) {
  const StripArrayInfo &arrays = TiffStripArrays;
  int32_t size = arrays.offsetsType == kTiffTypeShort  ? 2
                 : arrays.offsetsType == kTiffTypeLong ? 4
                 : arrays.offsetsType == 16            ? 8
                                                       : 0;
  if (size == 0 || arrays.offsetsCount == 0) return 0;
  uint8_t bytes[8] = {};
  int32_t fieldBytes = BigTiffFile ? 8 : 4;
  if ((int64_t)arrays.offsetsCount * size <= fieldBytes) {
    memcpy(bytes, arrays.offsetsField, (size_t)size);
  } else if (arrays.offsetsPosition > (uint64_t)INT32_MAX ||
             !ReadAt(file, (int64_t)arrays.offsetsPosition + base, bytes, size)) {
    return 0;
  }
  uint64_t value = 0;
  for (int32_t i = 0; i < size; ++i) {
    value = MotorolaOrder ? value << 8 | bytes[i] : value | (uint64_t)bytes[i] << (8 * i);
  }
  return value > (uint64_t)INT32_MAX ? 0 : (int64_t)value + base;
}

// The first chunk's leading markers: writers put the scan header (or the
// whole stream's markers) there when the interchange stream stops short.
int32_t ReadFirstChunkMarkers(FileHandle file, uint32_t base, Segments &s) {
  int64_t position = FirstChunkPosition(file, base);
  if (position <= 0) return 1;
  GlobalBlock block;
  int32_t got = LoadSpan(file, position, kHeaderLookBytes, block);
  if (got < 0) return Refuse(kErrorMemory, kLastErrorMemory);
  ReadSegments(block.address(), got, s);
  return 1;
}

// The sampling the library's data units can have: luma 1, 2 or 4 times the
// chroma each way, chroma once per MCU; any factors for grey.
int32_t TakeSampling(OldJpegImage &image) {
  if (image.components == 1) return 1;
  if (image.components != 3) return 0;
  const OldJpegComponent *c = image.component;
  if (c[1].h != 1 || c[1].v != 1 || c[2].h != 1 || c[2].v != 1) return 0;
  int32_t h = c[0].h, v = c[0].v;
  if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4)) return 0;
  image.samplingH = h;
  image.samplingV = v;
  return 1;
}

// SOI, the restart interval, the chunk's frame and, unless the chunk brings
// its own, the image's scan header into jpeg.header; its length.
int32_t BuildChunkHeader(const OldJpegImage &image, int32_t width, int32_t rows,
                         int32_t withScan, uint8_t *header) {
  int32_t at = 0;
  header[at++] = 0xFF;
  header[at++] = kSoi;
  if (image.restartInterval) {
    header[at++] = 0xFF;
    header[at++] = kDri;
    PutBig16(header + at, 4);
    PutBig16(header + at + 2, image.restartInterval);
    at += 4;
  }
  int32_t n = image.components;
  header[at++] = 0xFF;
  header[at++] = image.frameMarker;
  PutBig16(header + at, (uint32_t)(8 + 3 * n));
  header[at + 2] = 8;
  PutBig16(header + at + 3, (uint32_t)rows);
  PutBig16(header + at + 5, (uint32_t)width);
  header[at + 7] = (uint8_t)n;
  at += 8;
  for (int32_t i = 0; i < n; ++i) {
    const OldJpegComponent &c = image.component[i];
    header[at++] = c.id;
    header[at++] = (uint8_t)(c.h << 4 | c.v);
    header[at++] = c.quant;
  }
  if (withScan) {
    memcpy(header + at, image.scan, (size_t)image.scanBytes);
    at += image.scanBytes;
  }
  return at;
}

// Restart markers inside a chunk's coded bytes, numbered from 0 as a
// datastream that begins with the chunk expects them: a strip in the middle
// of the image carries the numbers of its place in the whole.
void RenumberRestarts(uint8_t *data, int32_t count) {
  uint32_t next = 0;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (data[i] != 0xFF) continue;
    uint8_t marker = data[i + 1];
    if (IsRestart(marker)) {
      data[i + 1] = (uint8_t)(kRst0 + (next++ & 7));
      ++i;
    } else if (marker != 0xFF) {
      ++i;
    }
  }
}

// The pieces the library asks for, one per call, then an end-of-image marker
// on every further call.
int32_t KOV_CALL PieceSource(uint8_t **data, int32_t, JpegExpandParams *params) {
  OldJpegChunks &jpeg = *reinterpret_cast<OldJpegChunks *>(params);
  while (jpeg.next < 2) {
    int32_t i = jpeg.next++;
    if (jpeg.pieceBytes[i] > 0) {
      *data = const_cast<uint8_t *>(jpeg.piece[i]);
      return jpeg.pieceBytes[i];
    }
  }
  *data = EndOfImage;
  return (int32_t)sizeof EndOfImage;
}

// Lays the chunk out as pieces: a chunk that is a datastream as it stands
// goes alone; any other loses its leading markers but its scan header, and
// gets the header built for it. 0 when its markers are damaged.
int32_t PrepareChunk(OldJpegChunks &jpeg, const OldJpegImage &image, uint8_t *in,
                     int32_t inBytes, int32_t width, int32_t rows) {
  jpeg.next = 0;
  if (inBytes >= 2 && in[0] == 0xFF && in[1] == kSoi) {
    jpeg.piece[0] = in;
    jpeg.pieceBytes[0] = inBytes;
    jpeg.pieceBytes[1] = 0;
    return 1;
  }
  Segments s;
  ReadSegments(in, inBytes, s);
  if (s.malformed || s.end >= inBytes) return 0;
  int32_t ownScan = s.scanAt >= 0;
  if (image.restartInterval) RenumberRestarts(in + s.end, inBytes - s.end);
  jpeg.piece[0] = jpeg.header;
  jpeg.pieceBytes[0] = BuildChunkHeader(image, width, rows, !ownScan, jpeg.header);
  int32_t from = ownScan ? s.scanAt : s.end;
  jpeg.piece[1] = in + from;
  jpeg.pieceBytes[1] = inBytes - from;
  return 1;
}

// The chunk through the library into out, lines of lineBytes: the lines it
// gave, at most lines.
int32_t DecodeLines(OldJpegChunks &jpeg, const OldJpegImage &image, uint8_t *out,
                    int32_t lineBytes, int32_t lines, int32_t width, int32_t *ended) {
  JpegExpandParams &p = jpeg.params;
  if (JpegEntries.expandReadHeader(&p) & 0xFFFF) return 0;
  if (p.width != width || JpegComponentsOfColour(p.colour) != image.components) return 0;
  if (p.workSize > jpeg.workSize) {
    jpeg.workSize = 0;
    if (!jpeg.work.Take(p.workSize)) return 0;
    jpeg.workSize = p.workSize;
  }
  p.work = jpeg.work.address();
  p.lineBuffer = out;
  p.lineBytes = (uint32_t)lineBytes;
  p.lines = 1;
  if (JpegExpandRawOpen(&p) & 0xFFFF) return 0;
  int32_t given = 0;
  // Data units of another shape would not be the chunk's.
  if (p.samplingH == image.samplingH && p.samplingV == image.samplingV &&
      p.rowBytes == (uint32_t)lineBytes && p.rows >= lines) {
    given = ExpandJpegLines(p, out, lines, lineBytes, ended);
  }
  JpegEntries.expandClose(&p);
  return given;
}

}  // namespace

int32_t StoreOldJpegTag(uint16_t tag, uint32_t count, const uint32_t *values, int32_t held) {
  OldJpegTagInfo &tags = TiffOldJpegTags;
  uint32_t first = held > 0 ? values[0] : 0;
  switch (tag) {
    case 512:
      tags.hasProc = 1;
      tags.proc = first;
      return 1;
    case 513:
      tags.hasInterchange = held > 0;
      tags.interchangeOffset = first;
      return 1;
    case 514:
      tags.interchangeBytes = first;
      return 1;
    case 515:
      tags.restartInterval = first & 0xFFFF;
      return 1;
    case 519:
    case 520:
    case 521: {
      int32_t kind = tag - 519;
      tags.tableCounts[kind] = count > 4 ? 4 : (int32_t)count;
      if (held < tags.tableCounts[kind]) tags.tableCounts[kind] = held;
      for (int32_t i = 0; i < tags.tableCounts[kind]; ++i) tags.tables[kind][i] = values[i];
      return 1;
    }
    default:
      return 0;
  }
}

void CompleteOldJpegDirectory(TiffDirRecord &dir, int32_t hadSamples, int32_t hadBits) {
  if (!hadSamples) dir.samplesPerPixel = dir.photometric <= 1 ? 1 : 3;
  if (!hadBits) dir.bitsPerSample = 8;
}

int32_t SetUpOldJpeg(FileHandle file, uint32_t base, OldJpegImage &image) {
  const OldJpegTagInfo &tags = TiffOldJpegTags;
  if (tags.hasProc && tags.proc != kBaselineProc) return Refuse(kErrorSubformat, kLastErrorFormat);
  uint8_t *tables = image.tables.Take(kTablesCapacity);
  if (!tables) return Refuse(kErrorMemory, kLastErrorMemory);
  Segments stream;
  stream.tables = tables + 2;
  stream.tablesRoom = kTablesCapacity - 4;
  if (!ReadInterchange(file, base, stream)) return 0;
  int32_t tagTables = 0;
  if (stream.tablesBytes == 0) {
    stream.malformed = 0;
    tagTables = TablesFromTags(file, base, stream);
    if (!tagTables) stream.tablesBytes = 0;
  }
  Segments first;
  if (stream.tablesBytes == 0 || !stream.hasFrame || stream.scanAt < 0) {
    if (stream.tablesBytes == 0) {
      first.tables = tables + 2;
      first.tablesRoom = kTablesCapacity - 4;
    }
    if (!ReadFirstChunkMarkers(file, base, first)) return 0;
  }
  int32_t tablesBytes = stream.tablesBytes ? stream.tablesBytes : first.tablesBytes;
  if (tablesBytes == 0) return Damaged();
  tables[0] = 0xFF;
  tables[1] = kSoi;
  tables[2 + tablesBytes] = 0xFF;
  tables[3 + tablesBytes] = kEoi;
  image.tablesBytes = (uint32_t)tablesBytes + 4;

  const Segments *frame = stream.hasFrame ? &stream : first.hasFrame ? &first : nullptr;
  Segments built;
  if (!frame) {
    FrameFromDirectory(tagTables, built);
    frame = &built;
  }
  if (frame->frameMarker != kSof0 && frame->frameMarker != kSof1) {
    return Refuse(kErrorSubformat, kLastErrorFormat);
  }
  if (frame->precision != 8 || frame->components != TiffDirInfo.samplesPerPixel) return Damaged();
  image.frameMarker = frame->frameMarker;
  image.components = frame->components;
  memcpy(image.component, frame->component, sizeof image.component);
  if (!TakeSampling(image)) return Refuse(kErrorImageType, kLastErrorFormat);
  image.restartInterval = stream.hasRestart  ? stream.restart
                          : first.hasRestart ? first.restart
                                             : tags.restartInterval;
  if (stream.scanAt >= 0 || first.scanAt >= 0) {
    const Segments &from = stream.scanAt >= 0 ? stream : first;
    memcpy(image.scan, from.scan, sizeof image.scan);
    image.scanBytes = from.scanBytes;
  } else {
    ScanFromFrame(tagTables, image);
  }
  return 1;
}

void StartOldJpegChunks(const OldJpegImage &image, OldJpegChunks &jpeg) {
  JpegExpandParams &p = jpeg.params;
  memset(&p, 0, sizeof p);
  p.source = PieceSource;
  p.word54 = 1;
  p.tables = image.tables.address();
  p.tablesBytes = image.tablesBytes;
  p.flags = kJpegHasTables;
  jpeg.next = 0;
  jpeg.pieceBytes[0] = jpeg.pieceBytes[1] = 0;
  jpeg.workSize = 0;
}

int32_t ExpandOldJpegChunk(OldJpegChunks &jpeg, const OldJpegImage &image, uint8_t *in,
                           int32_t inBytes, uint8_t *out, int32_t outBytes, int32_t width,
                           int32_t rows, int32_t moreChunks, int32_t *damaged) {
  int32_t h = image.samplingH, v = image.samplingV;
  int64_t lineBytes = image.components == 3 ? (int64_t)((width + h - 1) / h) * (h * v + 2) : width;
  int64_t lines = image.components == 3 ? (rows + v - 1) / v : rows;
  int32_t given = 0, ended = 0;
  jpeg.params.keepDecoder = moreChunks ? 1 : 0;
  // The frame header holds 16-bit sizes.
  if (outBytes > 0 && inBytes > 0 && width <= 0xFFFF && rows <= 0xFFFF && lineBytes > 0 &&
      lineBytes * lines <= outBytes && PrepareChunk(jpeg, image, in, inBytes, width, rows)) {
    given = DecodeLines(jpeg, image, out, (int32_t)lineBytes, (int32_t)lines, width, &ended) *
            (int32_t)lineBytes;
  }
  if (given < outBytes) memset(out + given, 0, (size_t)(outBytes - given));
  *damaged = given < outBytes || ended;
  return given;
}

// ---------------------------------------------------------------- the table's entries

namespace {

// The image's datastream parts, read before the chunks are planned (its
// frame says how the data units are sampled), and one record per worker.
struct OldJpegImageState {
  OldJpegImage image;
  OldJpegChunks chunks[kMaxWorkers];
};

void *MakeOldJpegState(CodecImageSetUp &setUp) {
  OldJpegImageState *state = new (std::nothrow) OldJpegImageState;
  if (!state) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    return nullptr;
  }
  if (!SetUpOldJpeg(setUp.file, setUp.base, state->image)) {
    delete state;
    return nullptr;
  }
  setUp.samplingH = state->image.samplingH;
  setUp.samplingV = state->image.samplingV;
  return state;
}

int32_t StartOldJpegState(void *context, const CodecChunkShape &) {
  OldJpegImageState &state = *static_cast<OldJpegImageState *>(context);
  for (int32_t w = 0; w < kMaxWorkers; ++w) StartOldJpegChunks(state.image, state.chunks[w]);
  return 1;
}

void CloseOldJpegState(void *context) { delete static_cast<OldJpegImageState *>(context); }

}  // namespace

const CodecStateEntries kOldJpegChunkState = {MakeOldJpegState, StartOldJpegState,
                                              ReleaseJpegWorker, CloseOldJpegState};

int32_t OldJpegChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  OldJpegImageState &state = *static_cast<OldJpegImageState *>(call.state);
  return ExpandOldJpegChunk(state.chunks[call.worker], state.image, call.in, call.inBytes, call.out,
                            call.outBytes, call.width, call.rows, call.moreChunks, damaged);
}
