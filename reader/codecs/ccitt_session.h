// One CCITT session: the fax codec library set up for the strips or chunks
// of one image, and the one loop that feeds it a strip's code and takes the
// rows it gives. The library takes at most 65,535 bytes of code and 65,535
// rows at once; its size fields are 16 bits. What becomes of the rows (a
// batch buffer copied into the host's rows, or the chunk's own rows) is the
// caller's, told through a row taker.
#ifndef IXO_READER_CODECS_CCITT_SESSION_H
#define IXO_READER_CODECS_CCITT_SESSION_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// The most bytes, rows or pixels the library takes at once.
const int32_t kCcittLimit = 65535;

// The library's mode and option word for expanding the image's compression
// (2, 3 or 4) in its fill order: coded white as 1 bits with whiteAsOnes,
// else as 0 bits.
void ChooseCcittCoding(const TiffDirRecord &dir, CcittParams &params, int32_t whiteAsOnes);

// Where a strip's code comes from, a piece of at most kCcittLimit bytes at a
// time: next describes the next piece in the record (data, dataBytes) and
// gives 1, or 0 when no more code can be had.
struct CcittCodeSource {
  int32_t (*next)(void *context, CcittParams &params);
  void *context;
};

// Code in memory, handed over in pieces where it lies.
struct CcittMemoryCode {
  const uint8_t *next;
  int64_t left;
};
CcittCodeSource MemoryCodeSource(CcittMemoryCode &code);

// Code read from the file's current position, a piece at a time into input
// (room bytes, at most kCcittLimit): left bytes at most, fewer when the file
// ends first.
struct CcittFileCode {
  FileHandle file;
  uint8_t *input;
  int64_t left;
  int32_t room;
};
CcittCodeSource FileCodeSource(CcittFileCode &code);

// What the library did when it hands rows over.
enum CcittRowsEvent {
  kCcittRowsFull,     // the rows address is full; more may come
  kCcittRowsDone,     // the strip is finished
  kCcittRowsStopped,  // out of code, or at code it cannot decode
  kCcittRowsClosed    // Close's rows: those before a stop and a row the data
                      // broke off in, white after where it stopped
};

// Takes the rows the record reports (params.rowCount of them at params.rows)
// and sets where the next ones go (params.rows, params.rowCount). Returns 1
// to go on expanding after kCcittRowsFull, 0 when no more rows are wanted,
// -1 when the read must stop (the taker has set the error values).
struct CcittRowTaker {
  int32_t (*take)(void *context, CcittParams &params, CcittRowsEvent event);
  void *context;
};

// The outcome of one strip.
enum CcittStripResult {
  kCcittStripExpanded,  // the library opened it and the rows went to the taker
  kCcittStripUnopened,  // the library would not open it: no rows came
  kCcittStripStopped    // the taker stopped the read
};

class CcittSession {
 public:
  // Table, coding and work block for rows of width pixels in rowBytes bytes,
  // strips of at most firstRows rows (a taller one is given 0: as many as
  // it codes). 0 with ErrorCode 3 (LastError 1) when memory cannot be had.
  int32_t SetUp(const TiffDirRecord &dir, int32_t whiteAsOnes, int32_t width, int32_t rowBytes,
                int32_t firstRows);
  // One strip through Open, Data and Close: rows go to the taker from
  // firstRows rows at firstRowsAt on (the taker moves them after each
  // hand-over).
  CcittStripResult Expand(const CcittCodeSource &code, const CcittRowTaker &taker,
                          uint8_t *firstRowsAt, int32_t firstRows);
  CcittParams &params() { return params_; }

 private:
  CcittParams params_;
  GlobalBlock table_;
  GlobalBlock work_;
};

#endif
