// LZW strips a row at a time: a classic table of prefix codes and last
// bytes beside the start of each entry's string in the strip's bytes, so
// that a string still in the history is one forward copy (8-byte pieces, as
// LzwDecodeChunk copies it) and an older one is spelt out from its chain.
#include "reader/codecs/lzw_stream.h"

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/codecs/lzw_codes.h"

using namespace lzw;

int32_t LzwStreamDecoder::Prepare(int32_t rowBytes) {
  rowBytes_ = rowBytes;
  int64_t bytes = (int64_t)kHistoryBytes + kSpanBytes + rowBytes + kSlackBytes;
  if (rowBytes <= 0 || bytes > INT32_MAX) return 0;
  historyBytes_ = (int32_t)bytes;
  // Zeroed: the 8-byte pieces read a few bytes past their strings.
  return block_.Take(kBlockBytes + 8, true) && history_.Take((uint32_t)bytes, true);
}

int32_t LzwStreamDecoder::HoldsWhole(int64_t outBytes) const {
  return outBytes + kSlackBytes <= historyBytes_;
}

void LzwStreamDecoder::ResetTable() {
  for (int32_t c = 0; c < kClearCode; ++c) {
    length_[c] = 1;
    from_[c] = kLiterals.bytes + c;
  }
  length_[kClearCode] = kSlowLength;
  length_[kEndCode] = kSlowLength;
  width_ = kMinWidth;
  nextCode_ = kFirstCode;
  prevLength_ = 0;
}

void LzwStreamDecoder::Start(FileHandle file, int32_t count, int64_t outBytes, int32_t reverseBits) {
  file_ = file;
  fileLeft_ = count > 0 ? count : 0;
  reverseBits_ = reverseBits;
  avail_ = 0;
  bit_ = 0;
  shortRead_ = 0;
  damaged_ = 0;
  ended_ = 0;
  outBytes_ = outBytes;
  pos_ = 0;
  historyStart_ = 0;
  rowStart_ = 0;
  ResetTable();
  Refill();
  // Every writer starts with a clear code: 80 as the first byte of a TIFF
  // 6.0 stream, 00 01 (low bit) least significant bit first.
  lsbFirst_ = avail_ >= 2 && block_.address()[0] == 0 && (block_.address()[1] & 1);
}

// Moves the unread bytes to the block's start and reads as many more as it
// holds; the 8 bytes after them are zeros, so that a code is always cut from
// 8 readable bytes.
void LzwStreamDecoder::Refill() {
  uint8_t *in = block_.address();
  int32_t keep = avail_ - (int32_t)(bit_ >> 3);
  if (keep < 0) keep = 0;
  if (keep > 0) memmove(in, in + (bit_ >> 3), (size_t)keep);
  bit_ &= 7;
  int32_t want = kBlockBytes - keep;
  if (want > fileLeft_) want = fileLeft_;
  int32_t got = 0;
  while (got < want) {
    int32_t read = ReadBytes(file_, in + keep + got, want - got);
    if (read <= 0) break;
    got += read;
  }
  fileLeft_ -= want;
  if (got < want) {
    // The file ends before the strip does: the code it gave is all there is.
    shortRead_ = 1;
    fileLeft_ = 0;
  }
  if (reverseBits_ && got > 0) ReverseBits(in + keep, got);
  avail_ = keep + got;
  memset(in + avail_, 0, 8);
}

// The next code, or -1 when fewer than width bits of the strip are left.
template <class Order>
inline int32_t LzwStreamDecoder::Code(int32_t width) {
  if (bit_ + (uint64_t)width > (uint64_t)avail_ * 8) {
    if (fileLeft_ > 0) Refill();
    if (bit_ + (uint64_t)width > (uint64_t)avail_ * 8) return -1;
  }
  uint32_t code = Order::Take(block_.address() + (bit_ >> 3), (uint32_t)(bit_ & 7), width);
  bit_ += (uint64_t)width;
  return (int32_t)code;
}

// The strings' lengths alone, in locals; a clear or end code leaves the
// inner loop through its tagged length.
template <class Order>
int32_t LzwStreamDecoder::MeasureAll() {
  int64_t pos = 0;
  uint32_t *lengths = length_;
  while (pos < outBytes_) {
    const uint8_t *in = block_.address();
    uint64_t bit = bit_;
    uint64_t bits = (uint64_t)avail_ * 8;
    int32_t width = width_;
    uint32_t nextCode = (uint32_t)nextCode_;
    uint32_t growAt = (1u << width) - Order::kEarlyChange;
    uint32_t prevLength = (uint32_t)prevLength_;
    int64_t special = -1;
    while (bit + (uint64_t)width <= bits) {
      uint32_t c = Order::Take(in + (bit >> 3), (uint32_t)(bit & 7), width);
      uint32_t length;
      if (c < nextCode) {
        length = lengths[c];
        if (length & kSlowLength) {
          special = c;
          break;
        }
      } else if (c == nextCode && prevLength != 0) {
        length = prevLength + 1;
      } else {
        return 0;
      }
      bit += (uint64_t)width;
      if (prevLength != 0 && nextCode < (uint32_t)kTableSize) {
        lengths[nextCode] = prevLength + 1;
        ++nextCode;
        if (nextCode == growAt && width < kMaxWidth) {
          ++width;
          growAt = (1u << width) - Order::kEarlyChange;
        }
      }
      prevLength = length;
      pos += length;
      if (pos >= outBytes_) break;
    }
    bit_ = bit;
    width_ = width;
    nextCode_ = (int32_t)nextCode;
    prevLength_ = (int32_t)prevLength;
    if (pos >= outBytes_) break;
    if (special == kEndCode) return 0;
    if (special == kClearCode) {
      bit_ += (uint64_t)width;
      width_ = kMinWidth;
      nextCode_ = kFirstCode;
      prevLength_ = 0;
      continue;
    }
    // Fewer than width bits in the block: more from the file, or the end.
    if (fileLeft_ > 0) Refill();
    if (bit_ + (uint64_t)width_ > (uint64_t)avail_ * 8) return 0;
  }
  return !shortRead_;
}

int32_t LzwStreamDecoder::GivesAll(FileHandle file, int32_t count, int64_t outBytes,
                                   int32_t reverseBits) {
  Start(file, count, outBytes, reverseBits);
  return lsbFirst_ ? MeasureAll<LsbFirst>() : MeasureAll<MsbFirst>();
}

void LzwStreamDecoder::Begin(FileHandle file, int32_t count, int64_t outBytes,
                             int32_t reverseBits) {
  Start(file, count, outBytes, reverseBits);
}

// An entry whose string left the history, from its chain: the last bytes
// of the entries that left too, then the string of the first entry down
// the chain that is still there (or a literal). Only bytes before room are
// written.
void LzwStreamDecoder::SpellOut(int32_t code, uint8_t *to, int32_t length, int64_t room) const {
  int32_t c = code;
  int32_t k = length - 1;
  while (!from_[c]) {
    if (k < room) to[k] = suffix_[c];
    --k;
    c = prefix_[c];
  }
  int64_t n = k + 1 < room ? k + 1 : room;
  if (n > 0) memmove(to, from_[c], (size_t)n);
}

// One code the fast loop did not take: a clear or end code, a string near
// the strip's end or one that left the history, an invalid code. 0 when
// decoding stops.
template <class Order>
int32_t LzwStreamDecoder::SlowCode(int32_t code, uint8_t *&out, int64_t room) {
  int32_t length;
  if (code < nextCode_) {
    length = (int32_t)(length_[code] & kLengthMask);
    if (length == 0) {
      if (code == kEndCode) {
        ended_ = 1;
        return 0;
      }
      width_ = kMinWidth;
      nextCode_ = kFirstCode;
      prevLength_ = 0;
      return 1;
    }
    if (from_[code]) CopyString(out, from_[code], length, room);
    else SpellOut(code, out, length, room);
  } else if (code == nextCode_ && prevLength_ > 0) {
    // The entry this code makes: the previous string and its own first
    // byte. The previous string lies just behind, always in the history.
    length = prevLength_ + 1;
    CopyString(out, prevFrom_, prevLength_, room);
    if (prevLength_ < room) out[prevLength_] = prevFrom_[0];
  } else {
    damaged_ = 1;
    ended_ = 1;
    return 0;
  }
  AddEntry<Order>();
  prevFrom_ = out;
  prevLength_ = length;
  prevCode_ = code;
  out += length < room ? length : room;
  return 1;
}

template <class Order>
inline void LzwStreamDecoder::AddEntry() {
  if (prevLength_ == 0 || nextCode_ >= kTableSize) return;
  from_[nextCode_] = prevFrom_;
  length_[nextCode_] = (uint32_t)(prevLength_ + 1);
  prefix_[nextCode_] = (uint16_t)prevCode_;
  ++nextCode_;
  if (nextCode_ == (1 << width_) - Order::kEarlyChange && width_ < kMaxWidth) ++width_;
}

// Decodes until the strip's bytes before until are written. The fast loop
// keeps the state in locals (every byte written to the history could
// otherwise be taken to change the members) and copies strings in 16-byte
// pieces while the longest string cannot reach the strip's end; what it
// does not take, and every code near the end, goes to SlowCode.
template <class Order>
void LzwStreamDecoder::DecodeTo(int64_t until) {
  uint8_t *history = history_.address();
  uint8_t *out = history + (pos_ - historyStart_);
  uint8_t *stop = history + (until - historyStart_);
  const int64_t end = outBytes_ - historyStart_;  // the strip's end, from history[0]
  uint32_t *lengths = length_;
  const uint8_t **froms = from_;
  uint16_t *prefixes = prefix_;
  // Strings end before fastEnd on the fast path: 16 bytes before the strip's
  // end, and within the slack past until.
  int64_t fastLimit = until - historyStart_ + kTableSize;
  if (fastLimit > end - 16) fastLimit = end - 16;
  const uint8_t *fastEnd = history + (fastLimit > 0 ? fastLimit : 0);
  while (out < stop && !ended_) {
    const uint8_t *in = block_.address();
    uint64_t bit = bit_;
    uint64_t bits = (uint64_t)avail_ * 8;
    int32_t width = width_;
    uint32_t nextCode = (uint32_t)nextCode_;
    uint32_t growAt = (1u << width) - Order::kEarlyChange;
    const uint8_t *prevFrom = prevFrom_;
    uint32_t prevLength = (uint32_t)prevLength_;
    uint32_t prevCode = (uint32_t)prevCode_;
    int64_t code = -1;
    while (out < stop && bit + (uint64_t)width <= bits) {
      uint32_t c = Order::Take(in + (bit >> 3), (uint32_t)(bit & 7), width);
      uint32_t length;
      if (c < nextCode) {
        length = lengths[c];
        if ((int64_t)length > fastEnd - out) {
          code = c;
          break;
        }
        Copy16(out, froms[c], length);
      } else if (c == nextCode && prevLength != 0 && (int64_t)prevLength + 1 <= fastEnd - out) {
        length = prevLength + 1;
        Copy16(out, prevFrom, prevLength);
        out[prevLength] = prevFrom[0];
      } else {
        code = c;
        break;
      }
      bit += (uint64_t)width;
      if (prevLength != 0 && nextCode < (uint32_t)kTableSize) {
        froms[nextCode] = prevFrom;
        lengths[nextCode] = prevLength + 1;
        prefixes[nextCode] = (uint16_t)prevCode;
        ++nextCode;
        if (nextCode == growAt && width < kMaxWidth) {
          ++width;
          growAt = (1u << width) - Order::kEarlyChange;
        }
      }
      prevFrom = out;
      prevLength = length;
      prevCode = c;
      out += length;
    }
    if (code >= 0) bit += (uint64_t)width;
    bit_ = bit;
    width_ = width;
    nextCode_ = (int32_t)nextCode;
    prevFrom_ = prevFrom;
    prevLength_ = (int32_t)prevLength;
    prevCode_ = (int32_t)prevCode;
    if (code >= 0) {
      SlowCode<Order>((int32_t)code, out, end - (out - history));
      continue;
    }
    if (out >= stop) break;
    if (bit_ + (uint64_t)width_ > (uint64_t)avail_ * 8) {
      // Fewer than width bits in the block: more from the file, or the end.
      if (fileLeft_ > 0) Refill();
      if (bit_ + (uint64_t)width_ > (uint64_t)avail_ * 8) ended_ = 1;
    }
  }
  pos_ = historyStart_ + (out - history);
}

// Moves the history so that the row ending at rowEnd and the longest string
// written past it fit: what stays is the row's start, or kHistoryBytes
// behind the write position when that is further back. Entries whose
// strings begin in what goes keep their last byte for SpellOut.
void LzwStreamDecoder::EnsureRoom(int64_t rowEnd) {
  if (rowEnd - historyStart_ + kSlackBytes <= historyBytes_) return;
  int64_t keepFrom = pos_ - kHistoryBytes;
  if (keepFrom > rowStart_) keepFrom = rowStart_;
  if (keepFrom < historyStart_) keepFrom = historyStart_;
  uint8_t *history = history_.address();
  int64_t delta = keepFrom - historyStart_;
  for (int32_t c = kFirstCode; c < nextCode_; ++c) {
    const uint8_t *from = from_[c];
    if (!from) continue;
    if (from - history < delta) {
      suffix_[c] = from[(length_[c] & kLengthMask) - 1];
      from_[c] = nullptr;
      length_[c] |= kSlowLength;
    } else {
      from_[c] = from - delta;
    }
  }
  if (prevLength_ > 0) prevFrom_ -= delta;
  memmove(history, history + delta, (size_t)(pos_ - keepFrom));
  historyStart_ = keepFrom;
}

const uint8_t *LzwStreamDecoder::NextRow() {
  int64_t rowEnd = rowStart_ + rowBytes_;
  EnsureRoom(rowEnd);
  if (!ended_) {
    if (lsbFirst_) DecodeTo<LsbFirst>(rowEnd);
    else DecodeTo<MsbFirst>(rowEnd);
  }
  uint8_t *history = history_.address();
  if (pos_ < rowEnd) {
    // The data gave out inside this row: the rest of the strip is zeros.
    damaged_ = 1;
    memset(history + (pos_ - historyStart_), 0, (size_t)(rowEnd - pos_));
    pos_ = rowEnd;
  }
  const uint8_t *row = history + (rowStart_ - historyStart_);
  rowStart_ = rowEnd;
  return row;
}
