// LZW strips decoded a row at a time, for the row stream: the decoder holds
// its table, one input block and a history of the strip's last decoded
// bytes (about 1 MB and a row), whatever the strip's size, so that a host
// streaming a one-strip photo gets its rows without the strip being held
// whole.
//
// The bytes are those of LzwDecodeChunk (reader/chunk_codecs.h) given the
// strip's code and its rows' size, damaged data included: the same two code
// streams told apart by their first bytes, the same codes taken as damage,
// the same cut at the strip's decoded size, zeros after where the data ended.
// A table entry's string is copied from the history while it is still
// there; an older one (a writer that never clears its table) is spelt out
// from the entry's prefix chain, so no code ever reads outside the blocks.
#ifndef IXO_READER_CODECS_LZW_STREAM_H
#define IXO_READER_CODECS_LZW_STREAM_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

class LzwStreamDecoder {
 public:
  LzwStreamDecoder() = default;
  LzwStreamDecoder(const LzwStreamDecoder &) = delete;
  LzwStreamDecoder &operator=(const LzwStreamDecoder &) = delete;

  // Takes the blocks for strips of rows rowBytes long. 0 when memory cannot
  // be had.
  int32_t Prepare(int32_t rowBytes);

  // 1 when a strip of outBytes decoded bytes is decoded without the history
  // ever moving: its rows then all stay in place until the next Begin.
  int32_t HoldsWhole(int64_t outBytes) const;

  // 1 when the count bytes of code at the file's current position give the
  // strip's outBytes bytes with no damage (LzwDecodeChunk's *damaged 0, and
  // the file gives all count bytes): a pass that keeps only the strings'
  // lengths, for a reader that must know before it hands a row out.
  // reverseBits for data of FillOrder 2.
  int32_t GivesAll(FileHandle file, int32_t count, int64_t outBytes, int32_t reverseBits);

  // Starts decoding the count bytes of code at the file's current position
  // into rows of the strip's outBytes bytes.
  void Begin(FileHandle file, int32_t count, int64_t outBytes, int32_t reverseBits);

  // The strip's next row, its decoded bytes and zeros from where the data
  // ended or went wrong; valid until the next call (until the next Begin
  // when HoldsWhole). Never called for more rows than outBytes holds.
  const uint8_t *NextRow();

  // 1 when the data gave fewer bytes than the rows decoded so far hold, or
  // the file gave fewer than count bytes.
  int32_t damaged() const { return damaged_ || shortRead_; }

 private:
  template <class Order>
  void DecodeTo(int64_t until);
  template <class Order>
  int32_t SlowCode(int32_t code, uint8_t *&out, int64_t room);
  template <class Order>
  void AddEntry();
  template <class Order>
  int32_t Code(int32_t width);
  template <class Order>
  int32_t MeasureAll();
  void Start(FileHandle file, int32_t count, int64_t outBytes, int32_t reverseBits);
  void Refill();
  void EnsureRoom(int64_t rowEnd);
  void SpellOut(int32_t code, uint8_t *to, int32_t length, int64_t room) const;
  void ResetTable();

  static const int32_t kTableSize = 4096;
  static const int32_t kBlockBytes = 64 * 1024;
  // What stays behind the write position when the history moves: far more
  // than any writer that clears its table when it is full needs.
  static const int32_t kHistoryBytes = 256 * 1024;
  // Room for decoding between two moves of the history.
  static const int32_t kSpanBytes = 768 * 1024;
  // A string's most bytes, and the 8-byte pieces a copy writes past it.
  static const int32_t kSlackBytes = kTableSize + 32;
  // Beyond any distance in the history, so the fast loop's one test of a
  // string's room turns the tagged codes away.
  static const uint32_t kSlowLength = 1u << 31;
  static const uint32_t kLengthMask = 0xFFFF;

  // Where a code's string lies: the literals' table, the history, or null
  // once its first byte has left the history.
  const uint8_t *from_[kTableSize];
  // Its length, with kSlowLength set for the clear and end codes (length
  // 0) and for entries that left the history: the fast loop never takes
  // them.
  uint32_t length_[kTableSize];
  uint16_t prefix_[kTableSize];  // an entry's string but its last byte
  uint8_t suffix_[kTableSize];   // that last byte, kept once the entry left the history

  HeapBuffer block_;   // input
  HeapBuffer history_;
  int32_t historyBytes_ = 0;
  int32_t rowBytes_ = 0;

  FileHandle file_ = kInvalidFile;
  int32_t fileLeft_ = 0;
  int32_t reverseBits_ = 0;
  int32_t avail_ = 0;
  uint64_t bit_ = 0;
  int32_t lsbFirst_ = 0;

  int64_t outBytes_ = 0;
  int64_t pos_ = 0;           // bytes of the strip decoded
  int64_t historyStart_ = 0;  // the strip byte at history_[0]
  int64_t rowStart_ = 0;      // the next row's first byte
  int32_t width_ = 9;
  int32_t nextCode_ = 258;
  const uint8_t *prevFrom_ = nullptr;
  int32_t prevLength_ = 0;
  int32_t prevCode_ = 0;
  int32_t ended_ = 0;
  int32_t damaged_ = 0;
  int32_t shortRead_ = 0;
};

#endif
