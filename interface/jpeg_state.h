// JPEG strips (compression 7) through the JPEG codec library: one JPEG
// datastream per strip, the shared tables in JPEGTables. The reader side
// decodes strips into the host's bottom-up DIB, the writer side compresses a
// DIB strip by strip and writes the tables for the directory writers. Both
// work on one module-wide JPEG state, since one image operation runs at a
// time.
//
// The entry points the rest of the module calls are declared with their
// callers: JpegReadStrips in reader/codecs/jpeg_strips.h, JpegWriteTables and
// JpegWriteStrips in writer/writer.h.
#ifndef IXO_INTERFACE_JPEG_STATE_H
#define IXO_INTERFACE_JPEG_STATE_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// The image at hand and the library's records and buffers. Rows are counted
// from the image's top; the DIB's first stored row is the bottom row, so
// image row r lies at the DIB's start + (height - 1 - r) x dibStride.
struct JpegStateRecord {
  FileHandle tiffFile;        // the TIFF file being read or written
  int16_t dibKind;            // the PixelStore's kind: 2 a file, else memory
  FileHandle dibFile;         // kind 2: the DIB's file
  int32_t dibOffset;          // kind 2: position of the DIB's first stored row
  uint8_t *dibBase;           // other kinds: address of the first stored row
  int32_t width;
  int32_t height;
  int32_t rowsDone;           // rows stored (reading) or fetched (writing)
  int32_t dibStride;          // bytes from one DIB row to the next
  int32_t packedRowBytes;     // bytes of one row without padding
  JpegExpandParams expand;
  JpegCompressParams compress;
  GlobalBlock lineBuffer;
  GlobalBlock work;
  GlobalBlock output;         // writing only
  GlobalBlock tables;         // JPEGTables while reading
};
extern JpegStateRecord JpegState;
// Set when the host's progress callback asked to stop.
extern int32_t JpegAbort;

// Components the library's colour code stands for; 0 for an unknown code.
inline int32_t JpegComponentsOfColour(uint16_t colour) {
  switch (colour) {
    case 1: return 1;
    case 2: case 3: case 6: return 3;
    case 4: case 5: return 4;
    default: return 0;
  }
}

// Unlocks and frees every buffer the JPEG state holds.
void JpegReleaseBuffers();

// Lines per library call from the library's bytes per line: as many lines as
// fit a 10,240-byte budget, at most 8, and one line when a line alone is
// longer. 0 for a line length of 0 or less. *bufferBytes gets the line
// buffer's size.
int32_t JpegLinesPerCall(int32_t lineBytes, int32_t *bufferBytes);

// The format both directions accept: chunky 8-bit grey or YCbCr. Sets
// ErrorCode 7 and returns 0 otherwise.
int32_t JpegFormatAccepted();

// Reading: stores up to count decoded rows, packed one after another at rows,
// into the DIB. 0 to go on, 1 to stop (ErrorCode 8: the host asked; 2: a row
// could not be written to the DIB's file).
int32_t JpegStoreRows(const uint8_t *rows, int32_t count);
// The library's input: the current strip (StripBuffer) once, then an
// end-of-image marker on every further call.
int32_t KOV_CALL JpegSourceCallback(uint8_t **data, int32_t ignored, JpegExpandParams *params);

// Writing: fills buffer with the image rows firstRow up to, not including,
// endRow, top-first as fetched. 0 to go on, 1 to stop (ErrorCode 8 or 1).
int32_t JpegFetchRows(uint8_t *buffer, int32_t firstRow, int32_t endRow);
// The library's output: written at the TIFF file's current position and
// counted in the record. 1 to go on, 0 to stop.
int32_t KOV_CALL JpegSinkCallback(const uint8_t *data, int32_t count, JpegCompressParams *params);

// Where image row r (from the top) lies in the DIB: an offset from the DIB's
// start, or -1 when it does not fit in 32 bits.
int64_t JpegDibRowOffset(int32_t row);

// What a source callback hands the library: the datastream's bytes once (the
// record's stripBytesLeft of them), then an end-of-image marker on every
// further call. Returns the count handed over.
int32_t JpegGiveDatastream(const uint8_t *bytes, uint8_t **data, JpegExpandParams *params);

#endif
