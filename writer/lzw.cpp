// LZW encoder for one strip (TIFF compression 5): codes of 9 to 12 bits,
// most significant bit first, the width growing right after the string with
// code 511, 1023 or 2047 is stored (the "early change" TIFF readers expect),
// and a clear code after code 4094. The bytes of consecutive rows run on;
// the string table is not reset at row ends.
//
// The string table is an open-addressing hash of 65,536 slots (sixteen
// times the 4,096 codes, so a probe rarely meets another string) indexed by a multiplicative hash of the string and probed
// with steps 1, 2, 3, ..., which visits every slot of a power-of-two table.
// The xor of the suffix and the prefix code into a 5,003-slot table, the
// classic choice, clusters on photographic data (about five probes a byte
// against well under one here); the table only finds strings, so the codes
// written are the same either way. Each slot packs the string (prefix code
// and suffix byte) with its code in one word, so a probe reads one value; a
// reset empties only the slots filled since the last one. Codes are gathered
// in a bit accumulator and written in blocks.
#include "writer/writer.h"

#include "interface/memory.h"

#include <string.h>

namespace {

const uint32_t kHashBits = 16;
const uint32_t kHashSlots = 1u << kHashBits;
const int32_t kClearCode = 256;
const int32_t kEndCode = 257;
const int32_t kFirstCode = 258;
const int32_t kMaxWidth = 12;
const int32_t kLastCode = 4094;  // after it is stored the table is reset
const int32_t kOutputBytes = 8192;
// Input bytes coded between two checks for output room, and the room they
// need at most: a 12-bit code per byte, a clear code, a partial word.
const int32_t kChunkBytes = 2048;
const int32_t kChunkRoom = kChunkBytes * 12 / 8 + 16;
const int32_t kRowStepInterval = 5;

// Slot word: (prefix << 20) | (suffix << 12) | code; 0 is an empty slot
// (no string has a code below 258).
inline uint32_t SlotKey(uint32_t prefix, uint32_t suffix) { return (prefix << 20) | (suffix << 12); }
const uint32_t kKeyMask = 0xFFFFF000u;
const uint32_t kCodeMask = 0x00000FFFu;

}  // namespace

struct LzwState {
  uint32_t *table;  // kHashSlots words
  uint16_t filled[4096];  // the slot of each code stored since the last reset
  int32_t width;
  int32_t nextCode;
  int32_t widthLimit;
  int32_t prefix;   // code of the string being extended, -1 before the first byte
  uint64_t bits;    // pending bits, the oldest in the highest places
  int32_t bitCount;
  uint32_t written;  // bytes handed to the file
  int32_t used;
  FileHandle file;
  uint8_t *memory;  // strips in memory: the output goes here instead of the file
  uint8_t output[kOutputBytes];
};

namespace {


// Empties the slots filled since the last reset (the whole table the first
// time): cheaper than clearing a table four times the size of the codes.
void LzwReset(LzwState *lzw) {
  for (int32_t code = kFirstCode; code < lzw->nextCode; ++code)
    lzw->table[lzw->filled[code - kFirstCode]] = 0;
  lzw->width = 9;
  lzw->nextCode = kFirstCode;
  lzw->widthLimit = 512;
}

void FlushOutput(LzwState *lzw) {
  if (lzw->memory) {
    memcpy(lzw->memory + lzw->written, lzw->output, (size_t)lzw->used);
  } else if (lzw->used > 0 && WriteBytes(lzw->file, lzw->output, lzw->used) != lzw->used) {
    ErrorCode = kErrorWrite;
  }
  lzw->written += (uint32_t)lzw->used;
  lzw->used = 0;
}

// Appends one code of width bits to the accumulator, most significant bit
// first; whole 32-bit words go to the output as they fill. The caller has
// made room (EnsureRoom).
inline void PutBits(uint8_t *output, uint64_t &bits, int32_t &bitCount, int32_t &used,
                    uint32_t code, int32_t width) {
  bits = (bits << width) | code;
  bitCount += width;
  if (bitCount >= 32) {
    bitCount -= 32;
    uint32_t word = (uint32_t)(bits >> bitCount);
    uint8_t *out = output + used;
    out[0] = (uint8_t)(word >> 24);
    out[1] = (uint8_t)(word >> 16);
    out[2] = (uint8_t)(word >> 8);
    out[3] = (uint8_t)word;
    used += 4;
  }
}

// Writes the output out when fewer than bytes are free.
void EnsureRoom(LzwState *lzw, int32_t bytes) {
  if (lzw->used > kOutputBytes - bytes) FlushOutput(lzw);
}

void LzwPutCode(LzwState *lzw, int32_t code) {
  EnsureRoom(lzw, 8);
  PutBits(lzw->output, lzw->bits, lzw->bitCount, lzw->used, (uint32_t)code, lzw->width);
}

// The bits still in the accumulator, the last byte's free low bits zero.
void FlushBits(LzwState *lzw) {
  while (lzw->bitCount >= 8) {
    lzw->bitCount -= 8;
    lzw->output[lzw->used++] = (uint8_t)(lzw->bits >> lzw->bitCount);
  }
  if (lzw->bitCount > 0) {
    lzw->output[lzw->used++] = (uint8_t)(lzw->bits << (8 - lzw->bitCount));
    lzw->bitCount = 0;
  }
  FlushOutput(lzw);
}

// Codes count bytes, at most kChunkBytes. The hot state lives in locals
// for the loop so that it stays in registers, and the loop calls nothing:
// the room for its output is made before it.
void LzwEncodeChunk(LzwState *lzw, const uint8_t *bytes, int32_t count) {
  EnsureRoom(lzw, kChunkRoom);
  int32_t i = 0;
  uint32_t prefix = (uint32_t)lzw->prefix;
  if (lzw->prefix < 0 && count > 0) prefix = bytes[i++];
  uint32_t *table = lzw->table;
  uint16_t *filled = lzw->filled;
  uint64_t bits = lzw->bits;
  int32_t bitCount = lzw->bitCount;
  int32_t width = lzw->width;
  uint32_t nextCode = (uint32_t)lzw->nextCode;
  uint32_t widthLimit = (uint32_t)lzw->widthLimit;
  int32_t used = lzw->used;
  uint8_t *output = lzw->output;
  for (; i < count; ++i) {
    uint32_t c = bytes[i];
    uint32_t key = SlotKey(prefix, c);
    uint32_t slot = (((prefix << 8) | c) * 2654435761u) >> (32 - kHashBits);
    uint32_t word = table[slot];
    for (uint32_t step = 1; word != 0; ++step) {
      if ((word & kKeyMask) == key) break;
      slot = (slot + step) & (kHashSlots - 1);
      word = table[slot];
    }
    if (word != 0) {  // a known string grows by c
      prefix = word & kCodeMask;
      continue;
    }
    PutBits(output, bits, bitCount, used, prefix, width);
    table[slot] = key | nextCode;
    filled[nextCode - kFirstCode] = (uint16_t)slot;
    prefix = c;
    ++nextCode;
    // Right after the string with code 511, 1023 or 2047 is stored.
    if (nextCode == widthLimit && width < kMaxWidth) {
      width++;
      widthLimit <<= 1;
    }
    if (nextCode == (uint32_t)kLastCode + 1) {
      PutBits(output, bits, bitCount, used, kClearCode, width);
      for (uint32_t code = kFirstCode; code < nextCode; ++code)
        table[filled[code - kFirstCode]] = 0;
      width = 9;
      nextCode = kFirstCode;
      widthLimit = 512;
    }
  }
  lzw->bits = bits;
  lzw->bitCount = bitCount;
  lzw->width = width;
  lzw->nextCode = (int32_t)nextCode;
  lzw->widthLimit = (int32_t)widthLimit;
  lzw->used = used;
  lzw->prefix = (int32_t)prefix;
}

void LzwEncodeBytes(LzwState *lzw, const uint8_t *bytes, int32_t count) {
  for (int32_t done = 0; done < count; done += kChunkBytes)
    LzwEncodeChunk(lzw, bytes + done, count - done < kChunkBytes ? count - done : kChunkBytes);
}

}  // namespace

void LzwWriteStrip(FileHandle file, SourceRows *rows, int32_t useBase, int32_t base) {
  GlobalBlock table, state;
  LzwState *lzw = reinterpret_cast<LzwState *>(state.Take(sizeof(LzwState)));
  uint32_t *slots =
      reinterpret_cast<uint32_t *>(table.Take(kHashSlots * sizeof(uint32_t), true));
  if (!lzw || !slots) {
    SetFailure(kErrorMemory, kLastErrorMemory);
    ShowMessage(0x830, 200 + kErrorMemory);
    return;
  }
  lzw->table = slots;
  lzw->file = file;
  lzw->memory = nullptr;
  lzw->prefix = -1;
  lzw->bits = 0;
  lzw->bitCount = 0;
  lzw->written = 0;
  lzw->used = 0;
  lzw->nextCode = kFirstCode;  // the table starts empty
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

  uint32_t byteCount = lzw->written;  // all codes' bits, rounded up to bytes
  TiffDirInfo.stripOffsetsRef = (uint32_t)SeekFile(file, 0, FILE_CURRENT);
  int32_t slot = useBase ? StripByteCountPatchPos + base : StripByteCountPatchPos;
  if (SeekFile(file, slot, FILE_BEGIN) != slot || !WriteLong(file, byteCount))
    ErrorCode = kErrorWrite;
  StripByteCountPatchPos += 4;
}

// The coder for strips in memory: the state and its table in one heap block
// each, owned by the caller's worker.
LzwState *LzwStripCoderNew() {
  LzwState *lzw = static_cast<LzwState *>(HeapAlloc(GetProcessHeap(), 0, sizeof(LzwState)));
  if (!lzw) return nullptr;
  lzw->table = static_cast<uint32_t *>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kHashSlots * sizeof(uint32_t)));
  if (!lzw->table) {
    HeapFree(GetProcessHeap(), 0, lzw);
    return nullptr;
  }
  lzw->nextCode = kFirstCode;  // the table starts empty
  lzw->file = kInvalidFile;
  return lzw;
}

void LzwStripCoderFree(LzwState *lzw) {
  if (!lzw) return;
  HeapFree(GetProcessHeap(), 0, lzw->table);
  HeapFree(GetProcessHeap(), 0, lzw);
}

uint32_t LzwEncodeStrip(LzwState *lzw, const uint8_t *bytes, int32_t count, uint8_t *out) {
  lzw->memory = out;
  lzw->prefix = -1;
  lzw->bits = 0;
  lzw->bitCount = 0;
  lzw->written = 0;
  lzw->used = 0;
  LzwReset(lzw);  // empties what the last strip filled
  LzwPutCode(lzw, kClearCode);
  LzwEncodeBytes(lzw, bytes, count);
  if (lzw->prefix >= 0) LzwPutCode(lzw, lzw->prefix);
  LzwPutCode(lzw, kEndCode);
  FlushBits(lzw);
  return lzw->written;
}
