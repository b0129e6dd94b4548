// LZW strips and tiles decoded straight into their rows in the host's DIB,
// the code read from the file a block at a time: the decoder holds its table
// and one input block (64 KB), whatever the chunk's size. A worker, which
// must not touch the file, hands it the chunk's bytes in memory instead.
// Several decoders may share one file, each reading from a place of its own
// (the planes of a band decoded side by side).
//
// The rows of a strip lie in memory one stride apart, each later row lower
// (a bottom-up DIB): row r starts at top - r * stride. A string is copied
// with one run of 16-byte pieces when it and its source each lie inside one
// row with 15 bytes to spare; strings that cross a row's end, or lie near
// one, take a checked copy that follows the rows. Nothing is ever written
// outside [0, rowBytes) of a row, so a DIB's pad bytes and the rows past the
// ones asked for keep what they held.
//
// The rows hold the file's bytes (the predictor's differences, the file's
// sample order) until the caller converts them, which it may do for a row as
// soon as no later code can copy from it: frozenRows() tells how far that
// is (every row before the last clear code, every row once the strip ends).
#ifndef IXO_READER_CODECS_LZW_ROWS_H
#define IXO_READER_CODECS_LZW_ROWS_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

struct LzwRowsTarget {
  uint8_t *top;      // the strip's first row
  int64_t stride;    // from one row to the next, downwards in memory (at least rowBytes)
  int32_t rowBytes;  // decoded bytes of a row
  int32_t rows;      // rows of the strip
};

class LzwRowDecoder {
 public:
  LzwRowDecoder() = default;
  LzwRowDecoder(const LzwRowDecoder &) = delete;
  LzwRowDecoder &operator=(const LzwRowDecoder &) = delete;

  // Starts a strip whose count bytes of code begin at the file's current
  // position; count -1 for a strip without data, whose rows become zeros.
  // 0 when the input block cannot be had.
  int32_t Begin(FileHandle file, int32_t count, const LzwRowsTarget &target);

  // As Begin, for a strip whose code begins at start in the file: the
  // decoder seeks there before each block it reads, so that several
  // decoders can take turns on one file (the planes of a band, decoded in
  // step). A seek that fails is a short read.
  int32_t BeginAt(FileHandle file, int64_t start, int32_t count, const LzwRowsTarget &target);

  // Starts a strip whose bytes bytes of code lie in memory at in, for a
  // worker, which must not touch the file; the 8 bytes after them must be
  // readable (their values never matter). bytes -1 for a strip without data.
  void BeginBytes(const uint8_t *in, int32_t bytes, const LzwRowsTarget &target);

  // Decodes until rows [0, until) are written: decoded bytes, and zeros from
  // where the data ended or went wrong. A string that runs past row until - 1
  // is finished by the next call.
  void DecodeRows(int32_t until);

  // 1 when the data gave fewer bytes than the strip's rows hold (it ended
  // early, had an end code first, an invalid code, or the file gave fewer
  // than count bytes).
  int32_t damaged() const { return damaged_ || shortRead_; }
  // Rows that no later code copies from, free to be converted in place.
  int32_t frozenRows() const { return frozen_; }

 private:
  void Start(const LzwRowsTarget &target);
  void FirstCode();
  template <class Order>
  void Run();
  template <class Order>
  int32_t SlowCode(int32_t code);
  void Refill();
  void EndData();
  void ZeroTo(int32_t until);
  void NextRow();
  int64_t LogicalOf(const uint8_t *p) const;
  void EmitLogical(int64_t source, int32_t length);

  static const int32_t kTableSize = 4096;
  static const int32_t kBlockBytes = 64 * 1024;

  // A code's string: where its first byte lies and its length; slow entries
  // (kSlow set) lie across a row's end or too near one for the 16-byte
  // pieces, and so do the clear and end codes (length 0).
  const uint8_t *from_[kTableSize];
  uint32_t length_[kTableSize];

  LzwRowsTarget target_ = LzwRowsTarget();
  FileHandle file_ = kInvalidFile;
  HeapBuffer block_;
  const uint8_t *in_ = nullptr;  // the block, or the caller's bytes
  int32_t avail_ = 0;       // bytes of code in the block
  uint64_t bit_ = 0;        // bit position of the next code in the block
  int32_t fileLeft_ = 0;    // bytes of the strip not yet read
  int64_t filePos_ = -1;    // where they begin, or -1 at the file's current position
  int32_t lsbFirst_ = 0;
  int32_t width_ = 9;
  int32_t nextCode_ = 258;
  const uint8_t *prevFrom_ = nullptr;  // the previous string
  uint32_t prevTag_ = 0;    // its length, with kSlow when it was written by the checked copy; 0 after a clear
  // The write position: row row_, at out_ within [rowStart_, rowEnd_).
  int32_t row_ = 0;
  uint8_t *rowStart_ = nullptr;
  uint8_t *out_ = nullptr;
  uint8_t *rowEnd_ = nullptr;
  int32_t until_ = 0;       // the row the present call stops before
  int64_t pendingSource_ = 0;  // a string cut at the last call's end
  int32_t pendingLeft_ = 0;
  int32_t ended_ = 0;       // the data gives no more bytes
  int32_t damaged_ = 0;
  int32_t shortRead_ = 0;
  int32_t frozen_ = 0;
};

#endif
