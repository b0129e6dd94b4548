// Expanding: the code stream of one TIFF strip, handed over in pieces of at
// most 65,535 bytes, into packed rows collected in batches in the caller's
// output buffer.
//
// A row is decoded into the list of its changing elements (the positions
// where the colour changes, the first one a change to black) and then painted
// into the output row; the list of the row above is the reference of a
// two-dimensional row. Every step consumes one whole code, and all state
// between codes lives in the session, so a piece may end anywhere, even inside
// a code: the decoder asks for the next piece and goes on where it stopped.
//
// Rows framed by EOL codes (T.4) re-synchronise on them, as a fax receiver
// does on a noisy line: bits between a row's end and the next EOL are
// skipped, and a row whose codes break off is kept as far as it was decoded
// and ends at the next EOL. Only a strip with no EOL left to resume at is
// corrupt. Rows without EOLs (modified Huffman, T.6) have nothing to resume
// at: a code that cannot be decoded ends the strip.
#include <stdlib.h>

#include "codecs/ccitt/bit_reader.h"
#include "codecs/ccitt/ccitt_codes.h"
#include "codecs/ccitt/ccitt_session.h"

namespace ccitt {
namespace {

enum Phase : uint8_t {
  kPhaseRowStart, /* before a row: fill bits, EOL codes and tag bits */
  kPhaseTag,      /* an EOL was read; its tag bit (2-D T.4) follows */
  kPhaseRun1D,    /* inside a one-dimensional row */
  kPhaseMode,     /* inside a two-dimensional row, before a mode code */
  kPhaseHoriz1,   /* horizontal mode, first run */
  kPhaseHoriz2    /* horizontal mode, second run */
};

/* kStepBroken: a T.4 row whose codes break off; it ends at the next EOL. */
enum Step : uint8_t { kStepRowDone, kStepNeedInput, kStepBad, kStepEnd, kStepBroken };

/* How a T.4 row broke off, which decides what is kept of it (BreakRow). */
enum Break : uint8_t {
  kBreakCode, /* no code of the table, an EOL or an extension code */
  kBreakLong, /* a run or a vertical code past the row's end */
  kBreakBack  /* a vertical code left of a0 */
};

struct ExpandSession {
  uint32_t magic;
  Coding coding;
  uint32_t width;
  uint32_t capacity; /* changes a row array holds (ChangeCapacity) */
  uint32_t rowBytes;
  uint32_t stripRows; /* rows the strip holds at most; 0: as many as coded */
  uint32_t rowsDone;

  BitReader reader;
  bool wantInput; /* the last call asked for the next piece */

  uint8_t *out; /* output batch */
  uint32_t outCapacity;
  uint32_t outRows;
  bool batchOpen;

  Phase phase;
  bool rowIs2D;
  bool sawFill;   /* at a row start: 11 or more zero bits already consumed */
  uint8_t eols;   /* EOL codes read at this row start */
  bool seekEol;   /* T.4: bits before the next EOL belong to no row */
  bool bareRow;   /* the strip's first row, not introduced by an EOL code */
  uint8_t tailZeros; /* zero bits the last code of that row ended in */
  bool rowPending; /* a broken row waits for the EOL that ends it */
  Break breakKind;
  uint32_t paintLimit; /* the row is white from here on */
  int32_t a0;     /* -1 before the first code of a row */
  uint32_t count; /* changing elements of the row so far */
  int32_t b1;     /* index of b1 in the reference row (-1: the slot before it) */
  uint32_t run;   /* run length gathered from make-up codes */
  uint32_t firstColour; /* horizontal mode: colour of the first run */
  bool finished;
  bool failed;

  uint32_t *reference; /* changing elements of the row above, then sentinels */
  uint32_t *current;
  uint32_t referenceCount;
  uint64_t *paint; /* the row being painted, 64 pixels a word */
  void *heap;
};

/* The reference row ends with copies of the width, so that b1 and b2 always
 * exist: the decoder looks at most three elements past the last change. */
const uint32_t kSentinels = 4;
const uint32_t kBeforeRow = 0xFFFFFFFFu; /* read as -1 */

void SetSentinels(uint32_t *row, uint32_t count, uint32_t width) {
  for (uint32_t k = 0; k < kSentinels; ++k) row[count + k] = width;
}

/* Changes a row may hold. Zero-length runs stay in the list as changes at
 * the same place as the one before: writers count them when they code the
 * next row against this one (a pass code after a horizontal mode of two
 * empty runs goes to the change after them), and libtiff decodes them so.
 * A stream could repeat such codes without end, so the list is bounded, as
 * libtiff bounds it: twice the width rounded up to 32 pixels. */
inline uint32_t ChangeCapacity(uint32_t width) { return 2 * ((width + 32) & ~31u); }

/* False when the row has no room left: the stream is not a row of this
 * width. */
inline bool AddChange(uint32_t *row, uint32_t &count, uint32_t capacity, uint32_t at) {
  if (count >= capacity) return false;
  row[count++] = at;
  return true;
}

/* Whether a code of the row was read: a0 moves with every code but a
 * horizontal mode, which is under way until both its runs are in. */
inline bool RowStarted(int32_t a0, Phase phase) {
  return a0 >= 0 || phase == kPhaseHoriz1 || phase == kPhaseHoriz2;
}

enum RunResult : uint8_t { kRunDone, kRunNeedInput, kRunBad, kRunEol, kRunLong };

/* One run of `colour`: make-up codes, then the terminating code. `run`
 * gathers the length across calls; `room` is what is left of the row.
 * With Tail, `tail` keeps the zero bits the last code consumed ended in. */
template <bool Tail = false>
inline RunResult DecodeRun(BitReader &in, uint32_t colour, uint32_t &run, uint32_t room,
                           uint8_t *tail = nullptr) {
  for (;;) {
    if (in.bits < 16) in.Refill();
    uint32_t entry = colour ? kBlackLookup[in.Peek(kBlackBits)] : kWhiteLookup[in.Peek(kWhiteBits)];
    uint32_t length = entry >> 12;
    if (length == 0 || length > in.bits) {
      if (in.bits < kBlackBits) return kRunNeedInput;
      // Twelve zeros are fill bits before an EOL code.
      return in.Peek(kEolLength) <= kEolCode ? kRunEol : kRunBad;
    }
    uint32_t value = entry & 0xFFF;
    if (value == kEolRun) return kRunEol;
    if (Tail) *tail = (uint8_t)__builtin_ctz(in.Peek(length));
    in.Consume(length);
    run += value;
    if (run > room) return kRunLong;
    if (value < 64) return kRunDone;
  }
}

/* A row that breaks off: a T.4 row ends at the next EOL (BreakRow says what
 * is kept of it); in the other framings the strip is corrupt. */
inline Step Broken(ExpandSession &s, Break kind) {
  if (s.coding.framing != kFramingT4) return kStepBad;
  s.breakKind = kind;
  return kStepBroken;
}

/* Seven zeros where a mode code was expected: an EOL code, or an extension
 * code (uncompressed mode), which this library does not support. T.6 ends
 * the strip with EOFB; in T.4 both break the row off, and the EOL starts the
 * next row. */
Step ModeEscape(ExpandSession &s, const BitReader &in, uint32_t escape, bool started) {
  if (escape != 0) return Broken(s, kBreakCode);
  if (in.bits < kEolLength) return kStepNeedInput;
  bool eol = in.Peek(kEolLength) <= kEolCode;
  if (s.coding.framing == kFramingT6) return eol && !started ? kStepEnd : kStepBad;
  return Broken(s, kBreakCode);
}

/* The state of a row while it is decoded, held in locals (the row arrays
 * cannot alias them) and written back when the row stops. */
struct RowState {
  BitReader in;
  int32_t a0;
  uint32_t count;
  int32_t b1;
  uint32_t run, firstColour;
  Phase phase;

  explicit RowState(const ExpandSession &s)
      : in(s.reader), a0(s.a0), count(s.count), b1(s.b1), run(s.run),
        firstColour(s.firstColour), phase(s.phase) {}
  void Store(ExpandSession &s) const {
    s.reader = in;
    s.a0 = a0;
    s.count = count;
    s.b1 = b1;
    s.run = run;
    s.firstColour = firstColour;
    s.phase = phase;
  }
};

/* A one-dimensional row: white and black runs alternate, white first. A
 * white and a black run that are both empty change nothing and are left out
 * of the list, as libtiff leaves them out; every other empty run stays.
 * Bare: the strip's first row without an EOL code in front of it. */
template <bool Bare>
Step Decode1DRow(ExpandSession &s) {
  const uint32_t width = s.width;
  uint32_t *row = s.current;
  RowState r(s);
  Step step;
  for (;;) {
    uint32_t start = r.a0 < 0 ? 0 : (uint32_t)r.a0;
    uint32_t colour = r.count & 1;
    RunResult result = DecodeRun<Bare>(r.in, colour, r.run, width - start, &s.tailZeros);
    if (result != kRunDone) {
      if (result == kRunNeedInput)
        step = kStepNeedInput;
      else if (s.coding.framing == kFramingMh)
        // A row cut short by an EOL code keeps what it has, white to its end.
        step = result == kRunEol && r.a0 >= 0 ? kStepRowDone : kStepBad;
      else
        step = Broken(s, result == kRunLong ? kBreakLong : kBreakCode);
      break;
    }
    uint32_t end = start + r.run;
    r.run = 0;
    if (end == width) {
      step = kStepRowDone;
      break;
    }
    if (!AddChange(row, r.count, s.capacity, end)) {
      step = Broken(s, kBreakCode);
      break;
    }
    r.a0 = (int32_t)end;
    if (colour && end == start && r.count >= 2) {
      uint32_t whiteStart = r.count >= 3 ? row[r.count - 3] : 0;
      if (row[r.count - 2] == whiteStart) r.count -= 2;
    }
  }
  r.Store(s);
  return step;
}

/* A two-dimensional row against the reference row (the coding T.4 and T.6
 * share). */
/* One run of a horizontal mode; the change it ends in joins the row. */
template <uint32_t Colour>
inline RunResult HorizontalRun(RowState &r, uint32_t *row, uint32_t width, uint32_t capacity) {
  uint32_t start = r.a0 < 0 ? 0 : (uint32_t)r.a0;
  RunResult result = DecodeRun(r.in, Colour, r.run, width - start);
  if (result != kRunDone) return result;
  uint32_t end = start + r.run;
  r.run = 0;
  if (end < width && !AddChange(row, r.count, capacity, end)) return kRunBad;
  r.a0 = (int32_t)end;
  return kRunDone;
}

/* Horizontal mode: two runs, the first of the colour at a0; `phase` says
 * which of them is next. kRunDone here means the mode is complete. */
template <uint32_t First>
inline RunResult Horizontal(RowState &r, uint32_t *row, uint32_t width, uint32_t capacity) {
  RunResult result;
  if (r.phase == kPhaseHoriz1) {
    result = HorizontalRun<First>(r, row, width, capacity);
    if (result != kRunDone) return result;
    r.phase = kPhaseHoriz2;
  }
  result = HorizontalRun<First ^ 1>(r, row, width, capacity);
  if (result != kRunDone) return result;
  r.phase = kPhaseMode;
  return kRunDone;
}

/* A two-dimensional row against the reference row (the coding T.4 and T.6
 * share). b1 is a pointer into the reference row here; the slot before the
 * row holds a value below every a0, so that stepping back from its first
 * element needs no test.
 *
 * b1 is brought right of a0 before the vertical and pass codes that use it,
 * once the row has a change: before that a0 is the imaginary white element
 * in front of the row, and a reference change at a0 itself still counts (a
 * pass code may leave a0 on a change of the reference that an empty run put
 * there). */
Step Decode2DRow(ExpandSession &s) {
  const uint32_t width = s.width;
  uint32_t *row = s.current;
  RowState r(s);
  const uint32_t *b1 = s.reference + r.b1;
  Step step = kStepRowDone;
  for (;;) {
    if (r.phase != kPhaseMode) {
      // Horizontal mode, begun here or in a call that ran out of input.
      RunResult result = r.firstColour ? Horizontal<1>(r, row, width, s.capacity)
                                       : Horizontal<0>(r, row, width, s.capacity);
      if (result != kRunDone) {
        step = result == kRunNeedInput ? kStepNeedInput
                                       : Broken(s, result == kRunLong ? kBreakLong : kBreakCode);
        break;
      }
      if ((uint32_t)r.a0 >= width) break;
      continue;
    }
    if (r.in.bits < 16) r.in.Refill();
    uint32_t entry = kModeLookup[r.in.Peek(kModeBits)];
    uint32_t length = entry >> 5, kind = (entry >> 3) & 3;
    if (length > r.in.bits) {
      step = kStepNeedInput;
      break;
    }
    if (kind == kKindEscape) {
      step = ModeEscape(s, r.in, entry & 7, r.a0 >= 0);
      break;
    }
    if (r.count)
      while ((int32_t)*b1 <= r.a0) b1 += 2;
    if (kind == kKindVertical) {
      r.in.Consume(length);
      int32_t offset = (int32_t)(entry & 7) - 3;
      int32_t a1 = (int32_t)*b1 + offset;
      if (a1 < r.a0 || a1 < 0) {
        step = Broken(s, kBreakBack);
        break;
      }
      if ((uint32_t)a1 > width) {
        step = Broken(s, kBreakLong);
        break;
      }
      if ((uint32_t)a1 == width) break;
      if (!AddChange(row, r.count, s.capacity, (uint32_t)a1)) {
        step = Broken(s, kBreakCode);
        break;
      }
      r.a0 = a1;
      b1 += offset >= 0 ? 1 : -1;
      continue;
    }
    r.in.Consume(length);
    if (kind == kKindPass) {
      r.a0 = (int32_t)b1[1];
      b1 += 2;
      if ((uint32_t)r.a0 >= width) break;
      continue;
    }
    r.phase = kPhaseHoriz1;
    r.run = 0;
    r.firstColour = r.count & 1;
  }
  r.b1 = (int32_t)(b1 - s.reference);
  r.Store(s);
  return step;
}

/* Before a T.4 row: fill bits, EOL codes with their tag bits. Two EOL codes
 * in a row are the end of the strip (RTC), except before the first row,
 * where some writers put an extra one. After a row, whatever comes before
 * the next EOL code is skipped: fill that is not zero, or what a damaged
 * row left over. A broken row waiting for its EOL is finished when the EOL
 * is read (kStepRowDone, the EOL already consumed). */
Step StartT4Row(ExpandSession &s, BitReader &in) {
  for (;;) {
    if (in.bits < 32) in.Refill();
    if (s.phase == kPhaseTag) {
      if (in.bits == 0) return kStepNeedInput;
      s.rowIs2D = in.Peek(1) == 0;
      in.Consume(1);
      s.phase = kPhaseRowStart;
      continue;
    }
    if (in.bits == 0) return kStepNeedInput;
    uint32_t zeros = in.window ? (uint32_t)__builtin_clzll(in.window) : 64;
    // A dropped first row may have ended in the first zeros of the EOL.
    uint32_t lead = zeros + s.tailZeros;
    if (zeros >= in.bits) {
      // Only zeros in sight: fill bits if there are enough of them.
      if (!s.sawFill && in.bits + s.tailZeros < kEolLength - 1) return kStepNeedInput;
      in.Consume(in.bits);
      s.sawFill = true;
      s.tailZeros = 0;
      continue;
    }
    s.tailZeros = 0;
    if (s.sawFill || lead >= kEolLength - 1) {
      in.Consume(zeros + 1);
      s.sawFill = false;
      s.seekEol = false;
      if (s.eols < 255) ++s.eols;
      if (s.eols >= 2 && s.rowsDone > 0) return kStepEnd;
      s.rowIs2D = false;
      if (s.coding.twoDimensional) s.phase = kPhaseTag;
      if (s.rowPending) return kStepRowDone;
      continue;
    }
    if (s.seekEol) {
      in.Consume(zeros + 1);
      continue;
    }
    // Row data. Only the strip's first row may come without an EOL code; it
    // carries no tag bit and is one-dimensional.
    s.bareRow = s.eols == 0;
    s.phase = s.rowIs2D ? kPhaseMode : kPhaseRun1D;
    return kStepRowDone;
  }
}

/* A new row with nothing decoded. */
void ClearRow(ExpandSession &s) {
  s.a0 = -1;
  s.count = 0;
  s.b1 = 0;
  s.run = 0;
  s.paintLimit = s.width;
  s.bareRow = false;
}

void BeginRow(ExpandSession &s) {
  ClearRow(s);
  s.eols = 0;
  s.sawFill = false;
  s.rowIs2D = s.coding.framing == kFramingT6;
  s.phase = s.coding.framing == kFramingT6 ? kPhaseMode : kPhaseRowStart;
}

/* What is kept of a T.4 row that broke off, as libtiff keeps it, so that a
 * damaged fax reads the same in both. The row's changes are also the
 * reference of a two-dimensional row below it.
 * - Inside a run (a one-dimensional row, or the runs of a horizontal mode):
 *   the row keeps its runs, with the make-up codes of the run read so far,
 *   and is painted white after its last change; in the reference the colour
 *   of that change goes on to the end.
 * - At a mode code: the row is filled from its last change, first with the
 *   current colour for as many pixels as it was short of its end, then,
 *   for what a pass code had passed over, with the other colour.
 * - A run or a vertical code past the row's end: the row is white from
 *   where the run it ends began.
 * - A vertical code left of a0: white from a0. */
void BreakRow(ExpandSession &s) {
  uint32_t *row = s.current;
  const uint32_t width = s.width;
  uint32_t last = s.count ? row[s.count - 1] : 0;
  uint32_t at = s.a0 < 0 ? 0 : (uint32_t)s.a0;
  if (s.breakKind == kBreakLong) {
    s.paintLimit = s.phase == kPhaseHoriz2 ? at : last;
  } else if (s.breakKind == kBreakBack) {
    s.paintLimit = at;
  } else if (s.phase != kPhaseMode) {
    // DecodeRun has checked that the make-up codes fit into the row.
    uint32_t end = at + s.run;
    if (end == width) return;
    if (end > last && AddChange(row, s.count, s.capacity, end)) last = end;
    s.paintLimit = last;
  } else if (at > last) {
    AddChange(row, s.count, s.capacity, last + (width - at));
  }
}

/* Sets pixels [from, to) in a row of 64-bit words, first pixel in the most
 * significant bit. Words, not bytes: a short run then rarely straddles a
 * boundary. */
inline void PaintBlack(uint64_t *words, uint32_t from, uint32_t to) {
  if (from >= to) return;
  uint32_t first = from >> 6, last = (to - 1) >> 6;
  uint64_t head = ~0ull >> (from & 63);
  uint64_t tail = ~0ull << (63 - ((to - 1) & 63));
  if (first == last) {
    words[first] |= head & tail;
    return;
  }
  words[first] |= head;
  for (uint32_t k = first + 1; k < last; ++k) words[k] = ~0ull;
  words[last] |= tail;
}

/* Paints the row of changing elements into `out`: black runs in the word
 * row up to the paint limit, then its bytes, turned over when white is 1
 * bits, and white after the last pixel up to the row's size. */
void PaintRow(const ExpandSession &s, uint8_t *out) {
  uint64_t *words = s.paint;
  uint32_t wordCount = (s.width + 63) >> 6;
  memset(words, 0, (size_t)wordCount * 8);
  const uint32_t *row = s.current;
  const uint32_t limit = s.paintLimit;
  for (uint32_t k = 0; k < s.count && row[k] < limit; k += 2) {
    uint32_t to = k + 1 < s.count ? row[k + 1] : s.width;
    PaintBlack(words, row[k], to < limit ? to : limit);
  }
  const uint64_t flip = s.coding.whiteIsOne ? ~0ull : 0;
  uint32_t bytes = PackedRowBytes(s.width), whole = bytes >> 3;
  for (uint32_t w = 0; w < whole; ++w) {
    uint64_t v = __builtin_bswap64(words[w] ^ flip);
    memcpy(out + 8 * w, &v, 8);
  }
  if (bytes & 7) {
    uint64_t v = __builtin_bswap64(words[whole] ^ flip);
    memcpy(out + 8 * whole, &v, bytes & 7);
  }
  if (s.rowBytes > bytes) memset(out + bytes, (uint8_t)flip, s.rowBytes - bytes);
}

/* The finished row goes to the batch and becomes the reference. A broken
 * row is finished by the EOL code of the next row, which has been read:
 * the next row starts after it. */
void EmitRow(ExpandSession &s) {
  PaintRow(s, s.out + (size_t)s.outRows * s.rowBytes);
  ++s.outRows;
  ++s.rowsDone;
  s.tailZeros = 0;
  uint32_t *done = s.current;
  s.current = s.reference;
  s.reference = done;
  s.referenceCount = s.count;
  SetSentinels(s.reference, s.count, s.width);
  if (s.coding.framing == kFramingMh) s.reader.AlignToByte();
  if (s.rowPending) {
    s.rowPending = false;
    ClearRow(s);
    return;
  }
  BeginRow(s);
  s.seekEol = s.coding.framing == kFramingT4;
}

/* A T.4 row broke off: it waits for the next EOL code, which ends it. The
 * strip's first row, when no EOL code came before it, was no row at all
 * but bits in front of the first EOL, and is dropped. Its last code may
 * have taken the first zeros of that EOL: no string of codes holds eleven
 * zeros, so only the zeros it ended in can belong to an EOL. */
void HoldBrokenRow(ExpandSession &s) {
  if (s.bareRow) {
    ClearRow(s);
  } else {
    BreakRow(s);
    s.rowPending = true;
  }
  s.seekEol = true;
  s.eols = 0;
  s.sawFill = false;
  s.phase = kPhaseRowStart;
}

Step DecodeRow(ExpandSession &s) {
  BitReader &in = s.reader;
  if (s.phase == kPhaseRowStart || s.phase == kPhaseTag) {
    Step step = StartT4Row(s, in);
    if (step != kStepRowDone || s.rowPending) return step;
  }
  if (s.phase == kPhaseRun1D) return s.bareRow ? Decode1DRow<true>(s) : Decode1DRow<false>(s);
  return Decode2DRow(s);
}

/* Decodes rows until the batch is full, the strip ends or the piece runs
 * out; returns the Data call's result. */
int32_t ExpandRows(ExpandSession &s) {
  for (;;) {
    if (s.finished) return kCcittDone;
    if (s.stripRows && s.rowsDone >= s.stripRows) {
      s.finished = true;
      return kCcittDone;
    }
    if (s.outRows >= s.outCapacity) return kCcittFull;
    switch (DecodeRow(s)) {
      case kStepRowDone:
        EmitRow(s);
        break;
      case kStepNeedInput:
        s.wantInput = true;
        return kCcittMore;
      case kStepEnd:
        s.finished = true;
        return kCcittDone;
      case kStepBroken:
        HoldBrokenRow(s);
        break;
      default:
        s.failed = true;
        return kCcittError;
    }
    if (s.stripRows && s.rowsDone >= s.stripRows) {
      s.finished = true;
      return kCcittDone;
    }
  }
}

void OpenBatch(ExpandSession &s, CcittParams *params) {
  if (s.batchOpen) return;
  s.out = params->rows;
  s.outCapacity = params->rows ? params->rowCount : 0;
  s.outRows = 0;
  s.batchOpen = true;
}

}  // namespace
}  // namespace ccitt

using namespace ccitt;

// Keeps what the strips of this image share: the coding is checked and the
// rows per strip noted, for Open to read back.
KOV_EXPORT int32_t KOV_CALL KovCCITTExpandBuffer(CcittParams *params) {
  if (!params) return kCcittError;
  params->workSize = WorkSizeFor<ExpandSession>();
  params->stripRows = params->rowCount;
  Coding coding;
  if (!ReadCoding(params, true, &coding) || params->width == 0) return kCcittError;
  return kCcittOk;
}

KOV_EXPORT int32_t KOV_CALL KovCCITTExpandOpen(CcittParams *params) {
  ExpandSession *s = SessionIn<ExpandSession>(params);
  if (!s) return kCcittError;
  if (s->magic == kExpandMagic) ReleaseSession(s);  // opened again without a close
  memset(s, 0, sizeof *s);
  Coding coding;
  if (!ReadCoding(params, true, &coding)) return kCcittError;
  uint32_t width = params->width;
  if (width == 0 || params->rowBytes < PackedRowBytes(width) || !params->rows) return kCcittError;
  if (params->dataBytes && !params->data) return kCcittError;
  // Each row array has a slot before it that is below every a0.
  s->capacity = ChangeCapacity(width);
  size_t slots = (size_t)s->capacity + kChangeSlack + 1;
  size_t words = ((size_t)width + 63) / 64 + 1;
  s->heap = malloc(words * sizeof(uint64_t) + 2 * slots * sizeof(uint32_t));
  if (!s->heap) return kCcittError;
  s->paint = static_cast<uint64_t *>(s->heap);
  s->reference = reinterpret_cast<uint32_t *>(s->paint + words) + 1;
  s->current = s->reference + slots;
  s->reference[-1] = s->current[-1] = kBeforeRow;
  SetSentinels(s->reference, 0, width);
  s->coding = coding;
  s->width = width;
  s->rowBytes = params->rowBytes;
  s->stripRows = params->stripRows;
  s->reader.next = params->data;
  s->reader.end = params->data ? params->data + params->dataBytes : nullptr;
  s->reader.lsbFirst = coding.lsbFirst;
  BeginRow(*s);
  s->magic = kExpandMagic;
  return kCcittOk;
}

KOV_EXPORT int32_t KOV_CALL KovCCITTExpandData(CcittParams *params) {
  ExpandSession *s = SessionIn<ExpandSession>(params);
  if (!s || s->magic != kExpandMagic) {
    if (params) params->rowCount = 0;
    return kCcittError;
  }
  if (!s->failed) {
    OpenBatch(*s, params);
    if (s->wantInput) {
      if (params->dataBytes && !params->data) s->failed = true;
      s->reader.next = params->data;
      s->reader.end = params->data ? params->data + params->dataBytes : nullptr;
      s->wantInput = false;
    }
    if (s->outCapacity == 0) s->failed = true;
  }
  if (s->failed) {
    params->rowCount = (uint16_t)(s->batchOpen ? s->outRows : 0);
    return kCcittError;
  }
  int32_t result = ExpandRows(*s);
  params->rowCount = (uint16_t)s->outRows;
  if (result == kCcittDone || result == kCcittFull) s->batchOpen = false;
  return result;
}

// Hands out the rows still in the batch. A row the strip's data ends in (or
// breaks off in) is kept as far as it was decoded and white after that, as
// fax readers show a truncated page.
KOV_EXPORT int32_t KOV_CALL KovCCITTExpandClose(CcittParams *params) {
  ExpandSession *s = SessionIn<ExpandSession>(params);
  if (!s || s->magic != kExpandMagic) {
    if (params) params->rowCount = 0;
    return kCcittError;
  }
  bool partial = !s->finished && (s->rowPending || RowStarted(s->a0, s->phase)) &&
                 (s->stripRows == 0 || s->rowsDone < s->stripRows);
  if (partial) OpenBatch(*s, params);
  uint32_t pending = s->batchOpen ? s->outRows : 0;
  if (partial && pending < s->outCapacity) {
    PaintRow(*s, s->out + (size_t)pending * s->rowBytes);
    ++pending;
  }
  params->rowCount = (uint16_t)pending;
  ReleaseSession(s);
  return kCcittOk;
}
