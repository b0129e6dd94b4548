// LZW encoder for one strip (TIFF compression 5): codes of 9 to 12 bits,
// most significant bit first, the width growing right after the string with
// code 511, 1023 or 2047 is stored (the "early change" TIFF readers expect),
// and a clear code after code 4094. The bytes of consecutive rows run on;
// the string table is not reset at row ends.
//
// The string table is an open-addressing hash of 5003 slots (a prime above
// the 4096 codes) probed with growing odd steps. Each slot packs the string
// (prefix code and suffix byte) with its code in one word, so a probe reads
// one value. Codes are gathered in a bit accumulator and written in blocks.
#include "writer/writer.h"

#include "interface/memory.h"

#include <string.h>

namespace {

const uint32_t kHashSlots = 5003;
const int32_t kClearCode = 256;
const int32_t kEndCode = 257;
const int32_t kFirstCode = 258;
const int32_t kMaxWidth = 12;
const int32_t kLastCode = 4094;  // after it is stored the table is reset
const int32_t kOutputBytes = 4096;
const int32_t kRowStepInterval = 5;

// Slot word: (prefix << 20) | (suffix << 12) | code; 0 is an empty slot
// (no string has a code below 258).
inline uint32_t SlotKey(uint32_t prefix, uint32_t suffix) { return (prefix << 20) | (suffix << 12); }
const uint32_t kKeyMask = 0xFFFFF000u;
const uint32_t kCodeMask = 0x00000FFFu;

struct LzwState {
  uint32_t *table;  // kHashSlots words
  int32_t width;
  int32_t nextCode;
  int32_t widthLimit;
  int32_t prefix;   // code of the string being extended, -1 before the first byte
  uint64_t bits;    // pending bits, the oldest in the highest places
  int32_t bitCount;
  uint32_t totalBits;
  int32_t used;
  FileHandle file;
  uint8_t output[kOutputBytes];
};

void LzwReset(LzwState *lzw) {
  lzw->width = 9;
  lzw->nextCode = kFirstCode;
  lzw->widthLimit = 512;
  memset(lzw->table, 0, kHashSlots * sizeof(uint32_t));
}

void FlushOutput(LzwState *lzw) {
  if (lzw->used > 0 && WriteBytes(lzw->file, lzw->output, lzw->used) != lzw->used)
    ErrorCode = kErrorWrite;
  lzw->used = 0;
}

inline void LzwPutCode(LzwState *lzw, int32_t code) {
  lzw->bits = (lzw->bits << lzw->width) | (uint32_t)code;
  lzw->bitCount += lzw->width;
  lzw->totalBits += (uint32_t)lzw->width;
  while (lzw->bitCount >= 8) {
    lzw->bitCount -= 8;
    lzw->output[lzw->used++] = (uint8_t)(lzw->bits >> lzw->bitCount);
  }
  if (lzw->used > kOutputBytes - 8) FlushOutput(lzw);
}

// The last partial byte, its free low bits zero.
void FlushBits(LzwState *lzw) {
  if (lzw->bitCount > 0) {
    lzw->output[lzw->used++] = (uint8_t)(lzw->bits << (8 - lzw->bitCount));
    lzw->bitCount = 0;
  }
  FlushOutput(lzw);
}

void LzwEncodeBytes(LzwState *lzw, const uint8_t *bytes, int32_t count) {
  int32_t i = 0;
  int32_t prefix = lzw->prefix;
  if (prefix < 0 && count > 0) prefix = bytes[i++];
  uint32_t *table = lzw->table;
  for (; i < count; ++i) {
    uint32_t c = bytes[i];
    uint32_t slot = ((c << 5) ^ (uint32_t)prefix) % kHashSlots;
    uint32_t key = SlotKey((uint32_t)prefix, c);
    uint32_t step = 1;
    uint32_t probes = 0;
    uint32_t word;
    int32_t found = 0;
    while ((word = table[slot]) != 0) {
      if ((word & kKeyMask) == key) {
        found = 1;
        break;
      }
      // The growing step visits only about half the slots; should all of
      // those be taken, go on one slot at a time, which must reach one of
      // the empty slots (the table never holds more than 3,837 strings).
      // The step can also grow past the table size, so reduce fully.
      slot += step;
      while (slot >= kHashSlots) slot -= kHashSlots;
      step = ++probes < kHashSlots ? step + 2 : 1;
    }
    if (found) {
      prefix = (int32_t)(word & kCodeMask);
      continue;
    }
    LzwPutCode(lzw, prefix);
    int32_t code = lzw->nextCode;
    table[slot] = key | (uint32_t)code;
    lzw->nextCode = code + 1;
    if (code == lzw->widthLimit - 1 && lzw->width < kMaxWidth) {
      lzw->width++;
      lzw->widthLimit <<= 1;
    }
    if (code == kLastCode) {
      LzwPutCode(lzw, kClearCode);
      LzwReset(lzw);
    }
    prefix = (int32_t)c;
  }
  lzw->prefix = prefix;
}

}  // namespace

void LzwWriteStrip(FileHandle file, SourceRows *rows, int32_t useBase, int32_t base) {
  GlobalBlock table, state;
  LzwState *lzw = reinterpret_cast<LzwState *>(state.Take(sizeof(LzwState)));
  uint32_t *slots = reinterpret_cast<uint32_t *>(table.Take(kHashSlots * sizeof(uint32_t)));
  if (!lzw || !slots) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    ShowMessage(0x830, 200 + kErrorMemory);
    return;
  }
  lzw->table = slots;
  lzw->file = file;
  lzw->prefix = -1;
  lzw->bits = 0;
  lzw->bitCount = 0;
  lzw->totalBits = 0;
  lzw->used = 0;
  LzwReset(lzw);
  LzwPutCode(lzw, kClearCode);

  // A short read of a row sets ErrorCode 1 and the coding goes on; the save
  // then fails at the end.
  for (int32_t n = 0; n < rows->height; ++n) {
    const uint8_t *row = FetchSourceRow(rows, n);
    int32_t fetched = n + 1;
    if (ProgressOn && fetched % kRowStepInterval == 0 && !ProgressStep(fetched)) {
      // Stopped: no end code and no byte count.
      ErrorCode = kErrorHostStopped;
      FlushOutput(lzw);
      return;
    }
    LzwEncodeBytes(lzw, row, rows->rowBytes);
  }
  if (lzw->prefix >= 0) LzwPutCode(lzw, lzw->prefix);
  LzwPutCode(lzw, kEndCode);
  FlushBits(lzw);

  uint32_t byteCount = (lzw->totalBits + 7) / 8;
  TiffDirInfo.stripOffsetsRef = (uint32_t)SeekFile(file, 0, FILE_CURRENT);
  int32_t slot = useBase ? StripByteCountPatchPos + base : StripByteCountPatchPos;
  if (SeekFile(file, slot, FILE_BEGIN) != slot || !WriteLong(file, byteCount))
    ErrorCode = kErrorWrite;
  StripByteCountPatchPos += 4;
}
