// CCITT strips (compressions 2, 3, 4): the one walk over an image's strips
// that every reader of them shares -- the DIB and the row stream. Strip j's
// rows are the image rows from j x RowsPerStrip on, whatever the strips
// before it gave; its code is read through a block of at most 64 KB, so the
// read holds the same few blocks for any strip size. What the rows become,
// and what a read does where its callers differ, is the caller's: a sink
// for the rows and the read rules.
#ifndef IXO_READER_CODECS_CCITT_STRIPS_H
#define IXO_READER_CODECS_CCITT_STRIPS_H

#include <stdint.h>

#include "interface/module.h"
#include "reader/chunks/read_rules.h"

// Where a CCITT image's rows go, top row first: count rows of rowBytes
// bytes one after another at rows, coded white as the library gives it with
// the caller's whiteAsOnes (the sink turns them over as it needs; it may
// change the bytes). 1 to go on, 0 to stop the read (the sink has set the
// error values).
struct CcittRowSink {
  int32_t (*put)(void *context, uint8_t *rows, int32_t count);
  void *context;
};

// The bits the sink wants the rows in.
struct CcittCoding {
  int32_t whiteAsOnes;  // the library gives coded white as 1 bits
  uint8_t white;        // a byte of coded white as the sink receives it
};

struct CcittImage {
  FileHandle file;
  int32_t useBase;
  uint32_t base;
  uint32_t dataEnd;  // end of an embedded TIFF's data (useBase), for strips without counts
  int32_t width;
  int32_t height;
  int32_t rowBytes;
};

// Expands every strip of the image into the sink. 1 when every row came
// from a strip that gave all of its rows; 0 with ErrorCode 1 (LastError 4)
// when a strip could not be found, opened or decoded whole (the rows it did
// not give are white where the rules make them, the later strips are still
// expanded), 0 with the sink's error values when the sink stopped the read,
// 0 with ErrorCode 3 (LastError 1) when memory cannot be had. The callers
// have checked that the library is bound and the image is a fax image (one
// bit per pixel, at most 65,535 pixels a row), each in its own order.
// The rules' whiteToTheEnd: rows no strip gave are made white up to the
// image's last row; without it only rows before a row that a later strip
// gives are made up, and a read that ends short leaves the rest to the
// failure it reports. cutIsDamage: a strip whose count runs past the file's
// end is damaged even when it gives its rows.
int32_t ExpandCcittImage(const CcittImage &image, const CcittCoding &coding,
                         const ReadRules &rules, const CcittRowSink &sink);

#endif
