// LZW into the DIB's rows (see lzw_rows.h). The stream is the one the chunk
// decoder takes (lzw_decode.cpp): codes most significant bit first with the
// early width change, or the bit-reversed stream of old writers, told apart
// by the first two bytes; a code is taken only when it names a literal, an
// entry of the table or the entry about to be made; the table stops growing
// at 4,096 entries; bytes past the strip's rows are ignored.
//
// Every string is the previous string plus one byte, and both were written
// to the rows before, so an entry is where its string's first byte lies and
// its length. While the write position has room for a string and 15 bytes
// more in its row, and the entry's string lies in one row with 15 bytes to
// spare, the string is copied in 16-byte pieces without further checks; the
// rest goes byte range by byte range through the rows' logical positions
// (row x rowBytes + column).
#include "reader/codecs/lzw_rows.h"

#include <string.h>

#include "reader/codecs/lzw_codes.h"

using namespace lzw;

namespace {

const uint32_t kSlow = 1u << 30;
const uint32_t kLengthMask = kSlow - 1;

}  // namespace

void LzwRowDecoder::Start(const LzwRowsTarget &target) {
  target_ = target;
  avail_ = 0;
  bit_ = 0;
  ended_ = 0;
  damaged_ = 0;
  shortRead_ = 0;
  frozen_ = 0;
  pendingLeft_ = 0;
  row_ = 0;
  rowStart_ = target.top;
  out_ = rowStart_;
  rowEnd_ = rowStart_ + target.rowBytes;
  width_ = kMinWidth;
  nextCode_ = kFirstCode;
  prevTag_ = 0;
  for (int32_t c = 0; c < 256; ++c) {
    from_[c] = kLiterals.bytes + c;
    length_[c] = 1;
  }
  from_[kClearCode] = from_[kEndCode] = kLiterals.bytes;
  length_[kClearCode] = length_[kEndCode] = kSlow;
  if (target.rows <= 0 || target.rowBytes <= 0) {
    ended_ = 1;
    frozen_ = target.rows > 0 ? target.rows : 0;
  }
}

// Every writer starts with a clear code: 80 as the first byte of a TIFF 6.0
// stream, 00 01 (low bit) least significant bit first.
void LzwRowDecoder::FirstCode() { lsbFirst_ = avail_ >= 2 && in_[0] == 0 && (in_[1] & 1); }

int32_t LzwRowDecoder::Begin(FileHandle file, int32_t count, const LzwRowsTarget &target) {
  return BeginAt(file, -1, count, target);
}

int32_t LzwRowDecoder::BeginAt(FileHandle file, int64_t start, int32_t count,
                               const LzwRowsTarget &target) {
  Start(target);
  file_ = file;
  filePos_ = start;
  fileLeft_ = count > 0 ? count : 0;
  if (!block_.address() && !block_.Take(kBlockBytes + 8)) return 0;
  in_ = block_.address();
  if (ended_) return 1;
  if (count < 0) {
    damaged_ = 1;
    EndData();
    return 1;
  }
  Refill();
  FirstCode();
  return 1;
}

void LzwRowDecoder::BeginBytes(const uint8_t *in, int32_t bytes, const LzwRowsTarget &target) {
  Start(target);
  file_ = kInvalidFile;
  fileLeft_ = 0;
  filePos_ = -1;
  in_ = in;
  if (ended_) return;
  if (bytes < 0 || !in) {
    damaged_ = 1;
    EndData();
    return;
  }
  avail_ = bytes;
  FirstCode();
}

// Keeps the bytes of the block not yet taken and reads the strip's next
// bytes after them; 8 zero bytes follow the code, so that a code is always
// cut from 8 bytes inside the block.
void LzwRowDecoder::Refill() {
  uint8_t *block = block_.address();
  int32_t keep = avail_ - static_cast<int32_t>(bit_ >> 3);
  if (keep < 0) keep = 0;
  if (keep > 0) memmove(block, block + (bit_ >> 3), static_cast<size_t>(keep));
  bit_ &= 7;
  int32_t want = kBlockBytes - keep;
  if (want > fileLeft_) want = fileLeft_;
  int32_t got = 0;
  if (filePos_ >= 0 && want > 0 &&
      (filePos_ > INT32_MAX || SeekFile(file_, (int32_t)filePos_, FILE_BEGIN) != filePos_)) {
    want = fileLeft_ = 0;
    shortRead_ = 1;
  }
  while (got < want) {
    int32_t read = ReadBytes(file_, block + keep + got, want - got);
    if (read <= 0) break;
    got += read;
  }
  fileLeft_ -= want;
  if (filePos_ >= 0) filePos_ += got;
  if (got < want) {
    // The file ends before the strip does: the code it gave is all there is.
    shortRead_ = 1;
    fileLeft_ = 0;
  }
  avail_ = keep + got;
  memset(block + avail_, 0, 8);
}

// The logical position of a byte of the strip's rows: its row is the one
// whose start lies at or below it and less than a stride away.
int64_t LzwRowDecoder::LogicalOf(const uint8_t *p) const {
  int64_t down = target_.top - p;
  int64_t row = down <= 0 ? 0 : (down + target_.stride - 1) / target_.stride;
  return row * target_.rowBytes + (p - (target_.top - row * target_.stride));
}

// Moves the write position to the next row's start; past the last row the
// strip is complete and the data gives nothing more.
void LzwRowDecoder::NextRow() {
  ++row_;
  if (row_ >= target_.rows) {
    ended_ = 1;
    frozen_ = target_.rows;
    return;
  }
  rowStart_ = target_.top - row_ * target_.stride;
  out_ = rowStart_;
  rowEnd_ = rowStart_ + target_.rowBytes;
}

// The data ends here: what it did not give becomes zeros as the rows are
// asked for.
void LzwRowDecoder::EndData() {
  ended_ = 1;
  pendingLeft_ = 0;
  frozen_ = target_.rows;
  if (row_ < target_.rows) damaged_ = 1;
}

void LzwRowDecoder::ZeroTo(int32_t until) {
  while (row_ < until && row_ < target_.rows) {
    memset(out_, 0, static_cast<size_t>(rowEnd_ - out_));
    NextRow();
  }
}

// Writes length bytes from logical position source on, in ranges that lie
// in one row on both sides and never reach the bytes being written (a string
// that repeats its own start is copied as far as it is written). Stops at
// the end of row until_ - 1 and keeps the rest for the next call.
void LzwRowDecoder::EmitLogical(int64_t source, int32_t length) {
  int32_t rowBytes = target_.rowBytes;
  while (length > 0) {
    if (out_ == rowEnd_) {
      NextRow();
      if (row_ >= target_.rows) return;  // bytes past the strip are ignored
      if (row_ >= until_) {
        pendingSource_ = source;
        pendingLeft_ = length;
        return;
      }
    }
    int64_t at = static_cast<int64_t>(row_) * rowBytes + (out_ - rowStart_);
    int64_t n = rowEnd_ - out_;
    int64_t sourceRow = source / rowBytes;
    int64_t sourceColumn = source - sourceRow * rowBytes;
    if (n > rowBytes - sourceColumn) n = rowBytes - sourceColumn;
    if (n > at - source) n = at - source;
    if (n > length) n = length;
    memcpy(out_, target_.top - sourceRow * target_.stride + sourceColumn, static_cast<size_t>(n));
    out_ += n;
    source += n;
    length -= static_cast<int32_t>(n);
  }
  if (out_ == rowEnd_) NextRow();
}

// One code the fast loop did not take: a clear or end code, a string that
// does not fit the fast copy, an invalid code, or the end of the data
// (code -1). 0 when decoding stops: the data ended, or went wrong.
template <class Order>
int32_t LzwRowDecoder::SlowCode(int32_t code) {
  if (code < 0) {
    EndData();
    return 0;
  }
  const uint8_t *start = out_;
  // The entry this code makes (the previous string and this one's first
  // byte) is in one piece only when the previous string came through the
  // fast copy, this one follows it in the same row, and there is room for
  // the byte and 15 more.
  uint32_t prevLength = prevTag_ & kLengthMask;
  uint32_t entrySlow = (prevTag_ & kSlow) || start != prevFrom_ + prevLength ||
                               prevFrom_ + prevLength + 16 > rowEnd_
                           ? kSlow
                           : 0;
  uint32_t length;
  if (code < nextCode_) {
    length = length_[code] & kLengthMask;
    if (length == 0) {
      if (code == kEndCode) {
        EndData();
        return 0;
      }
      width_ = kMinWidth;
      nextCode_ = kFirstCode;
      prevTag_ = 0;
      frozen_ = row_;
      return 1;
    }
    if (code < 256) {
      *out_++ = static_cast<uint8_t>(code);
      if (out_ == rowEnd_) NextRow();
    } else {
      EmitLogical(LogicalOf(from_[code]), static_cast<int32_t>(length));
    }
  } else if (code == nextCode_ && prevTag_ != 0) {
    length = (prevTag_ & kLengthMask) + 1;
    EmitLogical(LogicalOf(prevFrom_), static_cast<int32_t>(length));
  } else {
    EndData();
    return 0;
  }
  if (prevTag_ != 0 && nextCode_ < kTableSize) {
    from_[nextCode_] = prevFrom_;
    length_[nextCode_] = (prevLength + 1) | entrySlow;
    ++nextCode_;
    if (nextCode_ == (1 << width_) - Order::kEarlyChange && width_ < kMaxWidth) ++width_;
  }
  prevFrom_ = start;
  prevTag_ = length | kSlow;
  return 1;
}

template <class Order>
void LzwRowDecoder::Run() {
  uint32_t *lengths = length_;
  const uint8_t **froms = from_;
  for (;;) {
    if (ended_ || row_ >= until_) return;
    // The fast loop: state in locals, written back before anything else.
    const uint8_t *in = in_;
    uint64_t bit = bit_;
    uint64_t availBits = static_cast<uint64_t>(avail_) * 8;
    uint8_t *out = out_;
    uint8_t *fastEnd = rowEnd_ - 15;
    int32_t width = width_;
    uint32_t nextCode = static_cast<uint32_t>(nextCode_);
    uint32_t growAt = (1u << width) - Order::kEarlyChange;
    const uint8_t *prevFrom = prevFrom_;
    uint32_t prevTag = prevTag_;
    int64_t code = -1;
    while (bit + width <= availBits) {
      uint32_t c = Order::Take(in + (bit >> 3), static_cast<uint32_t>(bit & 7), width);
      uint32_t length;
      const uint8_t *from;
      if (c < nextCode) {
        length = lengths[c];
        from = froms[c];
        if (static_cast<int64_t>(length) > fastEnd - out) {
          code = c;
          break;
        }
        Copy16(out, from, length);
      } else if (c == nextCode && prevTag != 0 && !(prevTag & kSlow) &&
                 static_cast<int64_t>(prevTag) + 1 <= fastEnd - out) {
        length = prevTag + 1;
        Copy16(out, prevFrom, prevTag);
        out[prevTag] = prevFrom[0];
      } else {
        code = c;
        break;
      }
      bit += width;
      if (prevTag != 0 && nextCode < static_cast<uint32_t>(kTableSize)) {
        froms[nextCode] = prevFrom;
        lengths[nextCode] = prevTag + 1;
        ++nextCode;
        if (nextCode == growAt && width < kMaxWidth) {
          ++width;
          growAt = (1u << width) - Order::kEarlyChange;
        }
      }
      prevFrom = out;
      prevTag = length;
      out += length;
    }
    out_ = out;
    width_ = width;
    nextCode_ = static_cast<int32_t>(nextCode);
    prevFrom_ = prevFrom;
    prevTag_ = prevTag;
    if (code >= 0) {
      bit_ = bit + width;
      if (!SlowCode<Order>(static_cast<int32_t>(code))) return;
      continue;
    }
    bit_ = bit;
    if (fileLeft_ > 0) {
      Refill();
      continue;
    }
    // Fewer bits than a code are left.
    SlowCode<Order>(-1);
    return;
  }
}

void LzwRowDecoder::DecodeRows(int32_t until) {
  if (until > target_.rows) until = target_.rows;
  until_ = until;
  if (!ended_ && pendingLeft_ > 0 && row_ < until) {
    int32_t left = pendingLeft_;
    pendingLeft_ = 0;
    EmitLogical(pendingSource_, left);
  }
  if (!ended_ && pendingLeft_ == 0) {
    if (lsbFirst_) Run<LsbFirst>();
    else Run<MsbFirst>();
  }
  if (ended_) ZeroTo(until);
}
