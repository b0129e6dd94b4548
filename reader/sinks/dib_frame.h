// The DIB a pixel read stores its rows into: the frame of the running read
// (sizes, where each row lands in the host's store) and the row hand-over
// every decoder uses. The image's first (top) row lands in the DIB's last
// row, each later row one row lower; a file store gathers rows and writes
// them in batches.
#ifndef IXO_READER_SINKS_DIB_FRAME_H
#define IXO_READER_SINKS_DIB_FRAME_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// The frame of the running ReadImage call. Module-wide, since the decoders
// that plug into the reader fill rows into it.
struct StripReadFrame {
  FileHandle file;          // the TIFF file
  const PixelStore *store;  // the host's DIB
  int32_t useOffset;
  int32_t offset;           // byte offset of the bits in the store (0 without useOffset)
  int32_t useBase;
  uint32_t base;            // position of the embedded TIFF's header (0 without useBase)
  uint32_t dataEnd;         // end of the embedded data, relative to base
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t dibStride;        // bytes of one DIB row in the host's layout
  int32_t rowBytes;         // bytes of one decoded row in the file's layout
  int32_t rowStep;          // distance between two DIB rows (4 x width in the 32-bit layout)
  int32_t toFile;           // the DIB lies in a file (store kind 2)
  FileHandle storeFile;     // that file
  uint8_t *bits;            // memory store: first byte of the bits (the bottom row)
  uint8_t *row;             // memory store: the current DIB row; file store: the row buffer,
                            // dibStride bytes whose pad bytes are 0
  int32_t filePos;          // file store: position of the first row not yet written,
                            // without offset
  uint8_t *batch;           // file store: rows gathered before they are written
  int32_t batchRows;        // rows the batch holds
  int32_t batchFill;        // rows gathered
  int32_t rowsStored;       // rows stored so far, counted from the top row
};
extern StripReadFrame ReadFrame;

// The row that receives the next image row (the DIB row itself for a memory
// store, the row buffer for a file store), or null once all height rows have
// been stored: a decoder that delivers more rows than the image has must not
// write past the DIB.
uint8_t *NextRowTarget(StripReadFrame &frame);
// Hands the filled row to the store and moves down one row: a memory store
// moves its row address; a file store gathers the row (dibStride bytes) and
// writes the gathered rows, which lie one after another in its file, when the
// batch is full or the image's last row came. Returns 1, or 0 when rows could
// not be written (the caller decides what that means).
int32_t StoreRow(StripReadFrame &frame);
// Writes the rows a file store has gathered; ReadImage calls it on every exit
// after the decoding, so the rows stored before a stop or a failure reach the
// file. 1, or 0 when they could not be written.
int32_t FlushStoredRows(StripReadFrame &frame);

#endif
