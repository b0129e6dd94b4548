// JPEG chunks for the chunk reader: each tile or strip is one abbreviated
// datastream that the JPEG codec library decodes with the image's
// JPEGTables, straight into the chunk's rows.
#ifndef IXO_READER_JPEG_CHUNKS_H
#define IXO_READER_JPEG_CHUNKS_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

// The library's record and blocks for the chunks of one image, one per
// thread that expands them. The record comes first: the source callback
// finds the chunk being decoded from it.
struct JpegChunks {
  JpegExpandParams params;
  const uint8_t *chunk;  // the bytes the library asks for next
  GlobalBlock tables;
  GlobalBlock work;
  uint32_t workSize;
  GlobalBlock lines;  // a few decoded lines on their way into the host's rows
  uint32_t linesSize;
};

// Loads JPEGTables and prepares the record: colour rows as B, G, R for
// YCbCr (the library converts it), as stored for every other layout; the
// three components of photometric RGB are taken as R, G, B whatever the
// datastream's markers say, as TIFF readers take them. 0 with ErrorCode 3
// (LastError 1) when memory cannot be had.
int32_t SetUpJpegChunks(FileHandle file, uint32_t base, JpegChunks &jpeg);

// Another thread's record for the same image, sharing from's tables.
void ShareJpegChunks(const JpegChunks &from, JpegChunks &jpeg);

// Decodes one chunk of inBytes at in into rows rows of rowBytes bytes of
// width pixels and the given samples at out. The rows it gives, at most
// rows: a datastream whose size or components differ from what the
// directory says gives none. moreChunks keeps the library's decoder and
// tables for the chunks that follow. *dataEnded is set when the library
// said that the datastream ended before rows it gave (it made them up):
// the chunk is damaged though every row came.
int32_t ExpandJpegChunk(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *out,
                        int32_t width, int32_t rows, int32_t rowBytes, int32_t samples,
                        int32_t moreChunks, int32_t *dataEnded);

// Makes a decoded line of pixels pixels (bytes bytes) the host's where it
// lies.
typedef void (*JpegLineConversion)(uint8_t *line, int32_t bytes, int32_t pixels);

// As ExpandJpegChunk, into the rows where the image shows them: chunk row
// r at first + r x step (step negative for a DIB's bottom-up rows), the
// first shown pixels of each (of width) and nothing beside them, each line
// converted when convert is given. The lines pass through the record's
// line block, a few at a time, and with stream are stored past the caches
// (for several workers, whom the memory's bandwidth bounds; one thread
// does better with the caches). Keeps the library's decoder for the chunks
// that follow: the caller releases it.
int32_t ExpandJpegChunkInto(JpegChunks &jpeg, const uint8_t *in, int32_t inBytes, uint8_t *first,
                            int64_t step, int32_t width, int32_t shown, int32_t rows,
                            int32_t samples, JpegLineConversion convert, int32_t stream,
                            int32_t *dataEnded);

// The record of worker for the image's codec state (the chunk reader's
// JPEG state, made by the codec table's entries).
JpegChunks &JpegChunksOfWorker(void *state, int32_t worker);

// After an open call on p: up to lines lines of lineBytes bytes into out,
// a few per data call. The lines given; *dataEnded is set when the library
// said the datastream ended before lines it gave. Closes nothing.
int32_t ExpandJpegLines(JpegExpandParams &p, uint8_t *out, int32_t lines, int32_t lineBytes,
                        int32_t *dataEnded);

// The release entry of the codec table's JPEG rows: a worker's library
// decoder, kept from chunk to chunk of a window, goes at its end.
void ReleaseJpegWorker(void *state, int32_t worker);

#endif
