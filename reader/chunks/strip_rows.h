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
#include "reader/chunk_codecs.h"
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
  StripRowResult PlaneRow(int32_t r, int32_t p, uint8_t *out, int32_t count) {
    // Within a strip of one plane the rows follow each other: the file is
    // where the last one ended (inline: the row loops take every row here).
    if (plan_.planes == 1 && (uint32_t)r % plan_.stripRows != 0) {
      return planePos_[0] < 0 ? kStripRowShort : Fetch(out, count);
    }
    return PlaneRowAt(r, p, out, count);
  }

  // Row r as a chunky row of count bytes into out: read as it is, or each
  // plane's row into planeArea (planes x planeBytes) and its samples
  // interleaved into out. A row with a short plane is short; one with a
  // missing plane and none short is missing.
  StripRowResult ChunkyRow(int32_t r, uint8_t *out, int32_t count, uint8_t *planeArea) {
    return plan_.planes == 1 ? PlaneRow(r, 0, out, count) : PlanesRow(r, out, planeArea);
  }

  // Positions the file at row r's strip when r starts one, reading nothing:
  // for a conversion that reads the row's bytes itself. Missing when the
  // strip could not be found (then for every row of it).
  StripRowResult Position(int32_t r);

 private:
  StripRowResult Fetch(uint8_t *out, int32_t count) {
    int32_t ok = plan_.packBits ? UnpackBitsRow(file_, out, count)
                                : ReadBytes(file_, out, count) == count;
    // Bits stored in the reversed order, as bilevel scanners write them.
    // (The chunk reader takes PackBits data of that order: its bytes are
    // reversed before they are unpacked.)
    if (TiffDirInfo.fillOrder == 2 && count > 0) ReverseBits(out, count);
    return ok ? kStripRowWhole : kStripRowShort;
  }
  // PlaneRow at a strip's first row, or of one of several planes.
  StripRowResult PlaneRowAt(int32_t r, int32_t p, uint8_t *out, int32_t count);
  // ChunkyRow of several planes.
  StripRowResult PlanesRow(int32_t r, uint8_t *out, uint8_t *planeArea);

  FileHandle file_;
  const StripRowsPlan &plan_;
  int32_t planePos_[kMaxPlanes];  // -1: the plane's strip could not be found
};

#endif
