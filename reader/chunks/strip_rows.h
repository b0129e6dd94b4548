// Rows of uncompressed and PackBits strips, one image row at a time, as the
// file holds them: the DIB's row loop and the row stream both take their
// rows from here. Each plane goes on from where its previous row ended, so
// planes stored one after another are read in step without holding more
// than a row of each. What a row that cannot be read whole means is the
// caller's: the DIB goes on with the next row, the stream ends.
#ifndef IXO_READER_CHUNKS_STRIP_ROWS_H
#define IXO_READER_CHUNKS_STRIP_ROWS_H

#include <stdint.h>

#include "interface/module.h"
#include "reader/layouts/picture.h"

struct StripRowsPlan {
  int32_t packBits;
  int32_t planes;          // planes read separately, 1 for chunky data
  int32_t planeBytes;      // bytes of one plane's row as the file holds it
  int32_t sampleBytes;     // bytes of a sample, for planes interleaved into chunky rows
  int32_t stripsPerPlane;  // strips of each plane
  uint32_t stripRows;      // rows per strip (StripRows())
  int32_t useBase;
  uint32_t base;
};

// How a row came.
enum StripRowResult {
  kStripRowWhole,
  kStripRowShort,   // the data ended inside the row (what came is in place)
  kStripRowMissing  // the row's strip, or the position of its plane, could not be found
};

class StripRowReader {
 public:
  StripRowReader(FileHandle file, const StripRowsPlan &plan);

  // Row r of plane p, count bytes into out: PackBits unpacked row by row or
  // read as it is, bits reversed for the reversed fill order. At the first
  // row of a strip the file is positioned at the plane's strip, otherwise
  // the plane goes on where it was. A missing plane row of several planes is
  // zeros, so it does not bring the previous row's samples along.
  StripRowResult PlaneRow(int32_t r, int32_t p, uint8_t *out, int32_t count);

  // Row r as a chunky row of count bytes into out: read as it is, or each
  // plane's row into planeArea (planes x planeBytes) and its samples
  // interleaved into out. A row with a short plane is short; one with a
  // missing plane and none short is missing.
  StripRowResult ChunkyRow(int32_t r, uint8_t *out, int32_t count, uint8_t *planeArea);

  // Positions the file at row r's strip when r starts one, reading nothing:
  // for a conversion that reads the row's bytes itself. Missing when the
  // strip could not be found (then for every row of it).
  StripRowResult Position(int32_t r);

 private:
  StripRowResult Fetch(uint8_t *out, int32_t count);

  FileHandle file_;
  const StripRowsPlan &plan_;
  int32_t planePos_[kMaxPlanes];  // -1: the plane's strip could not be found
};

#endif
