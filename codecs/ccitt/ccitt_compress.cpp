// Compressing: packed rows, handed over in chunks, into the code stream of
// one TIFF strip, collected in the caller's output buffer.
//
// Each row is first reduced to the list of its changing elements, found a
// word at a time, and then coded from that list. A row's codes go to a
// staging block large enough for the longest row the width allows, and from
// there into the output buffer as far as it has room; what does not fit waits
// for the next call, so the output buffer may be of any size.
#include <stdlib.h>

#include "codecs/ccitt/ccitt_codes.h"
#include "codecs/ccitt/ccitt_session.h"

namespace ccitt {
namespace {

/* Rows of a two-dimensional T.4 strip: every K-th one is coded on its own,
 * so that a damaged row spoils at most K rows. */
const uint32_t kRowsPerOneDimensional = 4;

struct CompressSession {
  uint32_t magic;
  Coding coding;
  uint32_t width;
  uint32_t rowBytes;
  uint32_t rowsCoded;

  const uint8_t *rows; /* the chunk being coded */
  uint32_t chunkRows;
  uint32_t chunkDone;
  bool chunkOpen;

  uint8_t *out; /* the output buffer */
  uint32_t outCapacity;
  uint32_t outUsed;
  bool outOpen;

  uint8_t *stage; /* coded bytes not yet in the output buffer */
  uint32_t stageHead;
  uint32_t stageTail;

  uint64_t pending; /* the last `pendingBits` bits coded, not yet in bytes */
  uint32_t pendingBits;

  uint32_t *reference; /* changing elements of the row above, then sentinels */
  uint32_t *current;
  uint8_t *scan;       /* the row being coded, black as 1 bits, then zeros */
  void *heap;
  bool failed;
};

const uint32_t kSentinels = 4;

/* Bits a row of `width` pixels can take at most, with its EOL, tag and fill
 * bits: a horizontal mode codes two changes in at most 55 bits, every other
 * mode one change in at most 7 or two reference changes in 4, and make-up
 * codes add 12 bits per 2,560 pixels. */
size_t StageBytes(uint32_t width) { return 4 * ((size_t)width + 16) + 64; }

/* ---- bits ---- */

inline void StoreByte(CompressSession &s, uint8_t byte) {
  s.stage[s.stageTail++] = s.coding.lsbFirst ? kReversed[byte] : byte;
}

inline void PutBits(CompressSession &s, uint32_t code, uint32_t length) {
  s.pending = (s.pending << length) | code;
  s.pendingBits += length;
  if (s.pendingBits >= 32) {
    s.pendingBits -= 32;
    uint32_t word = (uint32_t)(s.pending >> s.pendingBits);
    StoreByte(s, (uint8_t)(word >> 24));
    StoreByte(s, (uint8_t)(word >> 16));
    StoreByte(s, (uint8_t)(word >> 8));
    StoreByte(s, (uint8_t)word);
  }
}

inline void PutCode(CompressSession &s, CodeWord code) { PutBits(s, code.bits, code.length); }

/* Whole bytes of the pending bits go to the stage. */
void FlushBytes(CompressSession &s) {
  while (s.pendingBits >= 8) {
    s.pendingBits -= 8;
    StoreByte(s, (uint8_t)(s.pending >> s.pendingBits));
  }
}

/* Zero bits up to the next byte boundary. */
void PadToByte(CompressSession &s) {
  uint32_t fill = (8 - (s.pendingBits & 7)) & 7;
  if (fill) PutBits(s, 0, fill);
}

void PutRun(CompressSession &s, uint32_t colour, uint32_t run) {
  while (run >= kMaxRunCode) {
    PutCode(s, kMakeUp[colour][kMaxRunCode / 64]);
    run -= kMaxRunCode;
  }
  if (run >= 64) PutCode(s, kMakeUp[colour][run / 64]);
  PutCode(s, kTerminating[colour][run & 63]);
}

void PutEol(CompressSession &s) {
  // Aligned, the EOL code's last bit ends a byte: fill bits first.
  if (s.coding.alignedEols) {
    uint32_t fill = (4 + 8 - (s.pendingBits & 7)) & 7;
    if (fill) PutBits(s, 0, fill);
  }
  PutBits(s, kEolCode, kEolLength);
}

/* ---- changing elements ---- */

/* The first pixel at or after `from` whose colour is not `colour`, or the
 * width. The scan row has 8 zero bytes after its end. */
inline uint32_t NextChange(const uint8_t *scan, uint32_t from, uint32_t width, uint32_t colour) {
  const uint64_t flip = colour ? ~0ull : 0;
  while (from < width) {
    uint64_t word = (LoadBig64(scan + (from >> 3)) ^ flip) << (from & 7);
    if (word) {
      uint32_t at = from + (uint32_t)__builtin_clzll(word);
      return at < width ? at : width;
    }
    from += 64 - (from & 7);
  }
  return width;
}

uint32_t FindChanges(const CompressSession &s, uint32_t *row) {
  uint32_t count = 0, at = 0, colour = 0;
  for (;;) {
    at = NextChange(s.scan, at, s.width, colour);
    if (at >= s.width) break;
    row[count++] = at;
    colour ^= 1;
  }
  for (uint32_t k = 0; k < kSentinels; ++k) row[count + k] = s.width;
  return count;
}

/* The scan row: black as 1 bits whatever the caller's sense. */
void LoadScan(CompressSession &s, const uint8_t *source) {
  uint32_t bytes = PackedRowBytes(s.width);
  if (s.coding.whiteIsOne) {
    for (uint32_t k = 0; k < bytes; ++k) s.scan[k] = (uint8_t)~source[k];
  } else {
    memcpy(s.scan, source, bytes);
  }
}

/* ---- rows ---- */

void Code1DRow(CompressSession &s, const uint32_t *row, uint32_t count) {
  uint32_t a0 = 0;
  for (uint32_t k = 0; k <= count; ++k) {
    uint32_t end = k < count ? row[k] : s.width;
    PutRun(s, k & 1, end - a0);
    a0 = end;
  }
}

void Code2DRow(CompressSession &s, const uint32_t *row) {
  const uint32_t width = s.width;
  const uint32_t *ref = s.reference;
  int32_t a0 = -1;
  uint32_t a1At = 0, b1 = 0;
  for (;;) {
    uint32_t a1 = row[a1At];
    uint32_t b2 = ref[b1 + 1];
    if (b2 < a1) {
      PutCode(s, kModeCodes[kModePass]);
      a0 = (int32_t)b2;
      b1 += 2;
      continue;
    }
    int32_t offset = (int32_t)a1 - (int32_t)ref[b1];
    if (offset >= -3 && offset <= 3) {
      static const uint8_t kVertical[7] = {kModeVL3, kModeVL2, kModeVL1, kModeV0,
                                           kModeVR1, kModeVR2, kModeVR3};
      PutCode(s, kModeCodes[kVertical[offset + 3]]);
      if (a1 >= width) return;
      a0 = (int32_t)a1;
      ++a1At;
      if (offset >= 0)
        ++b1;
      else
        b1 = b1 ? b1 - 1 : 1;
      while ((int32_t)ref[b1] <= a0) b1 += 2;
      continue;
    }
    uint32_t a2 = row[a1At + 1];
    uint32_t start = a0 < 0 ? 0 : (uint32_t)a0;
    uint32_t colour = a1At & 1;
    PutCode(s, kModeCodes[kModeHorizontal]);
    PutRun(s, colour, a1 - start);
    PutRun(s, colour ^ 1, a2 - a1);
    if (a2 >= width) return;
    a0 = (int32_t)a2;
    a1At += 2;
    while ((int32_t)ref[b1] <= a0) b1 += 2;
  }
}

void CodeRow(CompressSession &s, const uint8_t *source) {
  LoadScan(s, source);
  uint32_t count = FindChanges(s, s.current);
  switch (s.coding.framing) {
    case kFramingMh:
      Code1DRow(s, s.current, count);
      PadToByte(s);
      break;
    case kFramingT4: {
      PutEol(s);
      bool oneD = !s.coding.twoDimensional || s.rowsCoded % kRowsPerOneDimensional == 0;
      if (s.coding.twoDimensional) PutBits(s, oneD ? 1 : 0, 1);
      if (oneD)
        Code1DRow(s, s.current, count);
      else
        Code2DRow(s, s.current);
      break;
    }
    case kFramingT6:
      Code2DRow(s, s.current);
      break;
  }
  FlushBytes(s);
  uint32_t *done = s.current;
  s.current = s.reference;
  s.reference = done;
  ++s.rowsCoded;
}

/* What ends the strip: EOFB for T.6, RTC for T.4 outside a TIFF strip; then
 * the last byte is filled up. */
void CodeEnd(CompressSession &s) {
  if (s.coding.framing == kFramingT6) {
    PutBits(s, kEolCode, kEolLength);
    PutBits(s, kEolCode, kEolLength);
  } else if (s.coding.framing == kFramingT4 && !s.coding.tiffStrip) {
    for (int k = 0; k < 6; ++k) {
      PutBits(s, kEolCode, kEolLength);
      if (s.coding.twoDimensional) PutBits(s, 1, 1);
    }
  }
  PadToByte(s);
  FlushBytes(s);
}

/* Moves staged bytes into the output buffer; true when none are left. */
bool Drain(CompressSession &s) {
  uint32_t staged = s.stageTail - s.stageHead;
  uint32_t room = s.outCapacity - s.outUsed;
  uint32_t n = staged < room ? staged : room;
  memcpy(s.out + s.outUsed, s.stage + s.stageHead, n);
  s.outUsed += n;
  s.stageHead += n;
  if (s.stageHead < s.stageTail) return false;
  s.stageHead = s.stageTail = 0;
  return true;
}

void OpenOutput(CompressSession &s, CcittParams *params) {
  if (s.outOpen) return;
  s.out = params->data;
  s.outCapacity = params->data ? params->dataBytes : 0;
  s.outUsed = 0;
  s.outOpen = true;
}

bool ValidShape(const CcittParams *params, Coding *coding) {
  return ReadCoding(params, false, coding) && params->width != 0 &&
         params->rowBytes >= PackedRowBytes(params->width);
}

}  // namespace
}  // namespace ccitt

using namespace ccitt;

KOV_EXPORT int32_t KOV_CALL KovCCITTCompressBuffer(CcittParams *params) {
  if (!params) return kCcittError;
  params->workSize = WorkSizeFor<CompressSession>();
  Coding coding;
  return ValidShape(params, &coding) ? kCcittOk : kCcittError;
}

KOV_EXPORT int32_t KOV_CALL KovCCITTCompressOpen(CcittParams *params) {
  CompressSession *s = SessionIn<CompressSession>(params);
  if (!s) return kCcittError;
  if (s->magic == kCompressMagic) ReleaseSession(s);  // opened again without a close
  memset(s, 0, sizeof *s);
  Coding coding;
  if (!ValidShape(params, &coding) || !params->data || params->dataBytes == 0) return kCcittError;
  uint32_t width = params->width;
  size_t slots = (size_t)width + kChangeSlack;
  size_t scanBytes = PackedRowBytes(width) + 16;
  size_t bytes = 2 * slots * sizeof(uint32_t) + scanBytes + StageBytes(width);
  s->heap = calloc(1, bytes);
  if (!s->heap) return kCcittError;
  s->reference = static_cast<uint32_t *>(s->heap);
  s->current = s->reference + slots;
  s->scan = reinterpret_cast<uint8_t *>(s->current + slots);
  s->stage = s->scan + scanBytes;
  for (uint32_t k = 0; k < kSentinels; ++k) s->reference[k] = width;
  s->coding = coding;
  s->width = width;
  s->rowBytes = params->rowBytes;
  s->outCapacity = params->dataBytes;
  s->magic = kCompressMagic;
  return kCcittOk;
}

KOV_EXPORT int32_t KOV_CALL KovCCITTCompressData(CcittParams *params) {
  CompressSession *s = SessionIn<CompressSession>(params);
  if (!s || s->magic != kCompressMagic) {
    if (params) params->dataBytes = 0;
    return kCcittError;
  }
  if (!s->failed) {
    OpenOutput(*s, params);
    if (!s->chunkOpen) {
      s->rows = params->rows;
      s->chunkRows = params->rowCount;
      s->chunkDone = 0;
      s->chunkOpen = true;
    }
    if (s->outCapacity == 0 || (s->chunkRows && !s->rows) || params->rowBytes != s->rowBytes)
      s->failed = true;
  }
  if (s->failed) {
    params->dataBytes = 0;
    return kCcittError;
  }
  for (;;) {
    if (!Drain(*s)) {
      params->dataBytes = (uint16_t)s->outUsed;
      s->outOpen = false;
      return kCcittFull;
    }
    if (s->chunkDone >= s->chunkRows) break;
    CodeRow(*s, s->rows + (size_t)s->chunkDone * s->rowBytes);
    ++s->chunkDone;
  }
  s->chunkOpen = false;
  if (s->outUsed == 0) {
    params->dataBytes = 0;
    return kCcittMore;
  }
  params->dataBytes = (uint16_t)s->outUsed;
  s->outOpen = false;
  return kCcittDone;
}

// Ends the strip: the codes that close it and the last partly filled byte go
// to the output buffer, and the record counts what is there to write.
KOV_EXPORT int32_t KOV_CALL KovCCITTCompressClose(CcittParams *params) {
  CompressSession *s = SessionIn<CompressSession>(params);
  if (!s || s->magic != kCompressMagic) {
    if (params) params->dataBytes = 0;
    return kCcittError;
  }
  if (!s->outOpen) {
    // The same output buffer, emptied by the caller.
    s->out = params->data;
    s->outUsed = 0;
    if (!s->out) s->outCapacity = 0;
  }
  CodeEnd(*s);
  bool whole = Drain(*s);
  params->dataBytes = (uint16_t)s->outUsed;
  bool failed = s->failed || !whole;
  ReleaseSession(s);
  return failed ? kCcittError : kCcittOk;
}
