// PackBits: one unpacker of runs over a cursor of bytes in memory, and its
// two consumers.
//   - The baseline's rows: one row at a time straight from the file into its
//     target, the cursor being the file primitives' read-ahead block, so a
//     run costs neither a system call nor a call into the primitives; only a
//     run that straddles the end of the block takes the slow path through
//     ReadBytes. A run longer than what is left of the row is cut at the
//     row's end (a literal run's remaining bytes start the next row, read as
//     headers), as the baseline has always read it.
//   - The chunk reader's chunks: the chunk's stored bytes are the cursor and
//     all of its rows are one span, so runs go on across rows; only the
//     chunk's end cuts a run.
#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/codecs/codec_table.h"

namespace {

// A literal run's bytes: at most 128, copied in fixed-size pieces (the last
// piece overlapping the one before) rather than through a general copy whose
// start-up costs as much as such a run.
inline void CopyRun(uint8_t *to, const uint8_t *from, int32_t n) {
  if (n >= 16) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) memcpy(to + i, from + i, 16);
    if (i < n) memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    memcpy(to, from, 8);
    memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    memcpy(to, from, 4);
    memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (int32_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// A repeat run's bytes (at most 128) the same way.
inline void FillRun(uint8_t *to, uint8_t value, int32_t n) {
  uint64_t word = 0x0101010101010101ull * value;
  if (n >= 16) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      memcpy(to + i, &word, 8);
      memcpy(to + i + 8, &word, 8);
    }
    if (i < n) {
      memcpy(to + n - 16, &word, 8);
      memcpy(to + n - 8, &word, 8);
    }
  } else if (n >= 8) {
    memcpy(to, &word, 8);
    memcpy(to + n - 8, &word, 8);
  } else if (n >= 4) {
    memcpy(to, &word, 4);
    memcpy(to + n - 4, &word, 4);
  } else {
    for (int32_t i = 0; i < n; ++i) to[i] = value;
  }
}

// A whole run as one fixed-width store of N bytes (N at least the run's
// length): where the span and the cursor both have that much room, a run
// costs the same whatever its length, and the branches on its length, which
// the data makes unpredictable, are gone. The bytes past the run are
// overwritten by the runs that follow in the same span.
template <int N>
inline void CopyWide(uint8_t *to, const uint8_t *from) {
  for (int i = 0; i < N; i += 16) memcpy(to + i, from + i, 16);
}

template <int N>
inline void FillWide(uint8_t *to, uint8_t value) {
  uint64_t word = 0x0101010101010101ull * value;
  for (int i = 0; i < N; i += 8) memcpy(to + i, &word, 8);
}

// Bytes in memory that the unpacker reads, and how far it has read them.
struct PackBitsCursor {
  const uint8_t *bytes;
  int32_t available;
  int32_t used;
};

// Unpacks runs from the cursor into out[produced, count) until the span is
// full or the next run is not whole in the cursor; a run reaching past the
// span's end is cut there. Returns the bytes produced in all; the cursor has
// moved past every run it took.
// A run cut at a span's end, for spans that go on: the bytes it still owes.
struct PackBitsCarry {
  int32_t literal;  // bytes of a literal run, still in the input
  int32_t repeat;   // bytes of a repeat run of value
  uint8_t value;
};

inline int32_t UnpackWholeRuns(PackBitsCursor &cursor, uint8_t *out, int32_t produced,
                               int32_t count, PackBitsCarry *carry = nullptr) {
  // Copies the compiler can keep in registers: the stores into the span could
  // otherwise be taken to change the cursor itself.
  const uint8_t *const bytes = cursor.bytes;
  const int32_t available = cursor.available;
  int32_t used = cursor.used;
  while (produced < count && used < available) {
    int8_t header = (int8_t)bytes[used];
    int32_t left = count - produced;
    // Short runs 16 bytes wide, longer ones 128 bytes wide.
    int32_t length = header >= 0 ? header + 1 : 1 - header;
    if (left >= 16 && length <= 16 && header != -128 && available - used > 16) {
      if (header >= 0) {
        CopyWide<16>(out + produced, bytes + used + 1);
        used += length + 1;
      } else {
        FillWide<16>(out + produced, bytes[used + 1]);
        used += 2;
      }
      produced += length;
      continue;
    }
    if (left >= 128 && available - used > 128) {
      if (header >= 0) {
        CopyWide<128>(out + produced, bytes + used + 1);
        used += header + 2;
        produced += header + 1;
      } else {
        FillWide<128>(out + produced, bytes[used + 1]);
        bool noOp = header == -128;
        used += noOp ? 1 : 2;
        produced += noOp ? 0 : 1 - header;
      }
      continue;
    }
    if (header == -128) {  // a no-op header between runs
      ++used;
    } else if (header >= 0) {
      int32_t take = header + 1 < left ? header + 1 : left;
      if (available - used - 1 < take) break;
      CopyRun(out + produced, bytes + used + 1, take);
      used += 1 + take;
      produced += take;
      // The run's other bytes follow in the input; they start the next span.
      if (carry && take < header + 1) carry->literal = header + 1 - take;
    } else {
      int32_t take = 1 - header < left ? 1 - header : left;
      if (available - used < 2) break;
      FillRun(out + produced, bytes[used + 1], take);
      if (carry && take < 1 - header) {
        carry->repeat = 1 - header - take;
        carry->value = bytes[used + 1];
      }
      used += 2;
      produced += take;
    }
  }
  cursor.used = used;
  return produced;
}

// One run through ReadBytes. Returns the bytes produced (0 for a no-op
// header), or -1 when the file ended inside the run.
int32_t SlowRun(FileHandle file, uint8_t *out, int32_t left) {
  int8_t header;
  if (ReadBytes(file, &header, 1) != 1) return -1;
  if (header == -128) return 0;
  if (header >= 0) {
    int32_t take = header + 1 < left ? header + 1 : left;
    return ReadBytes(file, out, take) == take ? take : -1;
  }
  int32_t take = 1 - header < left ? 1 - header : left;
  uint8_t value;
  if (ReadBytes(file, &value, 1) != 1) return -1;
  memset(out, value, (size_t)take);
  return take;
}

}  // namespace

int32_t UnpackBitsRow(FileHandle file, uint8_t *out, int32_t count) {
  int32_t produced = 0;
  while (produced < count) {
    PackBitsCursor cursor = {nullptr, 0, 0};
    cursor.available = PeekBytes(file, &cursor.bytes);
    if (cursor.available <= 0) return 0;
    produced = UnpackWholeRuns(cursor, out, produced, count);
    SkipPeeked(cursor.used);
    if (produced < count && cursor.used < cursor.available) {
      // The next run reaches past the buffered bytes.
      int32_t got = SlowRun(file, out + produced, count - produced);
      if (got < 0) return 0;
      produced += got;
    }
  }
  return 1;
}

void PackBitsRunReader::Begin(FileHandle file, int32_t count) {
  file_ = file;
  left_ = count > 0 ? count : 0;
  literal_ = repeat_ = 0;
}

int32_t PackBitsRunReader::Unpack(uint8_t *out, int32_t count) {
  int32_t produced = 0;
  uint8_t pass[128];  // where bytes passed over go
  while (produced < count) {
    int32_t room = count - produced;
    if (repeat_ > 0) {
      int32_t n = repeat_ < room ? repeat_ : room;
      if (out) FillRun(out + produced, value_, n);
      repeat_ -= n;
      produced += n;
      continue;
    }
    if (left_ <= 0) break;
    const uint8_t *bytes;
    int32_t available = PeekBytes(file_, &bytes);
    if (available <= 0) break;
    if (available > left_) available = left_;
    if (literal_ > 0) {
      int32_t n = literal_ < room ? literal_ : room;
      if (n > available) n = available;
      if (!out && n > (int32_t)sizeof pass) n = (int32_t)sizeof pass;
      CopyRun(out ? out + produced : pass, bytes, n);
      SkipPeeked(n);
      left_ -= n;
      literal_ -= n;
      produced += n;
      continue;
    }
    if (!out) {
      // Passed over: a run at a time into the pass block.
      int32_t n = room < (int32_t)sizeof pass ? room : (int32_t)sizeof pass;
      int32_t got = Unpack(pass, n);
      produced += got;
      if (got < n) break;
      continue;
    }
    PackBitsCursor cursor = {bytes, available, 0};
    PackBitsCarry carry = {0, 0, 0};
    produced = UnpackWholeRuns(cursor, out, produced, count, &carry);
    SkipPeeked(cursor.used);
    left_ -= cursor.used;
    literal_ = carry.literal;
    repeat_ = carry.repeat;
    value_ = carry.value;
    if (produced < count && cursor.used < available) {
      // The next run is not whole in the buffered bytes: its header (and a
      // repeat's value) now, its bytes as they come. At the chunk's end a
      // literal run gives the bytes it has, a repeat run without its value
      // none.
      int8_t header = (int8_t)bytes[cursor.used];
      int32_t rest = available - cursor.used;
      if (header == -128) {
        SkipPeeked(1);
        left_ -= 1;
      } else if (header >= 0) {
        SkipPeeked(1);
        left_ -= 1;
        literal_ = header + 1 < left_ ? header + 1 : left_;
      } else if (rest >= 2) {
        repeat_ = 1 - header;
        value_ = bytes[cursor.used + 1];
        SkipPeeked(2);
        left_ -= 2;
      } else if (left_ >= 2) {
        // The value lies past the buffered bytes.
        uint8_t two[2];
        if (ReadBytes(file_, two, 2) != 2) {
          left_ = 0;
          break;
        }
        left_ -= 2;
        repeat_ = 1 - header;
        value_ = two[1];
      } else {
        left_ = 0;
        break;
      }
    }
  }
  return produced;
}

int32_t PackBitsChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  int32_t outBytes = call.outBytes < 0 ? 0 : call.outBytes;
  PackBitsCursor cursor = {call.in, call.inBytes < 0 ? 0 : call.inBytes, 0};
  int32_t produced = UnpackWholeRuns(cursor, call.out, 0, outBytes);
  // The data ends inside a run: a literal run gives the bytes it has; a
  // repeat run without its value gives nothing.
  int32_t left = cursor.available - cursor.used;
  if (produced < outBytes && left > 1 && (int8_t)cursor.bytes[cursor.used] >= 0) {
    int32_t take = left - 1 < outBytes - produced ? left - 1 : outBytes - produced;
    memcpy(call.out + produced, cursor.bytes + cursor.used + 1, (size_t)take);
    produced += take;
  }
  if (produced < outBytes) memset(call.out + produced, 0, (size_t)(outBytes - produced));
  *damaged = produced < outBytes;
  return produced;
}
