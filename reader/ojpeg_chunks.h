// Old-style JPEG (compression 6) for the chunk reader, with extended
// reading. The file gives its JPEG datastream in one of several shapes: a
// complete interchange-format stream (JPEGInterchangeFormat), the markers of
// one before strips that carry the coded data, or no stream at all but the
// tables in JPEGQTables, JPEGDCTables and JPEGACTables. Whatever the shape,
// every strip or tile begins a restart interval of its own (writers reset the
// DC predictions there, with or without a restart marker), so each chunk is
// made a datastream of its own: the image's tables go to the JPEG codec
// library once, as JPEGTables, and each chunk gets a frame header of its own
// width and rows and the image's scan header before its coded bytes. Chunks
// are then independent and may be decoded in any order, on any worker.
//
// The library hands the samples as coded (luma and chroma as the frame
// samples them, no colour conversion), in TIFF's layout of subsampled YCbCr,
// so the chunk reader converts them as it converts uncompressed YCbCr, with
// the file's ReferenceBlackWhite and YCbCrCoefficients.
#ifndef IXO_READER_OJPEG_CHUNKS_H
#define IXO_READER_OJPEG_CHUNKS_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

const int16_t kCompressionOldJpeg = 6;

// The old-JPEG tags of the last directory read, taken with extended reading
// only. Table positions are one per component, as many as the entry holds
// up to four.
struct OldJpegTagInfo {
  int32_t hasProc;
  uint32_t proc;                // JPEGProc: 1 baseline, 14 lossless
  int32_t hasInterchange;
  uint32_t interchangeOffset;   // JPEGInterchangeFormat
  uint32_t interchangeBytes;    // JPEGInterchangeFormatLength; 0 when absent
  uint32_t restartInterval;     // JPEGRestartInterval; 0 when absent
  int32_t tableCounts[3];       // JPEGQTables, JPEGDCTables, JPEGACTables
  uint32_t tables[3][4];
};
extern OldJpegTagInfo TiffOldJpegTags;

// The directory reader hands each old-JPEG tag here: tag 512 to 521, the
// entry's count and its first values (at most four), already in host order.
// 0 for a tag that is none of them.
int32_t StoreOldJpegTag(uint16_t tag, uint32_t count, const uint32_t *values, int32_t held);
// Completes a compression 6 directory as readers of such files do: a missing
// SamplesPerPixel means 3 (1 for grey), missing BitsPerSample 8.
void CompleteOldJpegDirectory(TiffDirRecord &dir, int32_t hadSamples, int32_t hadBits);

// A frame component: its identifier, sampling factors and quantisation table.
struct OldJpegComponent {
  uint8_t id;
  uint8_t h;
  uint8_t v;
  uint8_t quant;
};

// The datastream parts every chunk of the image shares.
struct OldJpegImage {
  GlobalBlock tables;          // SOI, the DQT and DHT segments, EOI
  uint32_t tablesBytes = 0;
  uint8_t frameMarker = 0;     // SOF0 or SOF1
  int32_t components = 0;
  OldJpegComponent component[4] = {};
  uint32_t restartInterval = 0;
  uint8_t scan[16] = {};       // the SOS segment, marker included
  int32_t scanBytes = 0;
  int32_t samplingH = 1;       // luma samples per chroma sample; 1 for grey
  int32_t samplingV = 1;
};

// Reads the image's datastream parts from the JPEGInterchangeFormat stream,
// the table tags and the first chunk's leading markers of the directory
// read last. 0 with the error values set: ErrorCode 1 (LastError 4) for
// tables or a frame that cannot be read or do not fit the directory, 5 for
// a process other than baseline or extended sequential Huffman coding, 3
// (LastError 1) when memory cannot be had.
int32_t SetUpOldJpeg(FileHandle file, uint32_t base, OldJpegImage &image);

// One worker's record and blocks for the chunks of an image. The record
// comes first: the source callback finds the pieces from it.
struct OldJpegChunks {
  JpegExpandParams params;
  uint8_t header[64];          // SOI, DRI, SOF and SOS built for the chunk
  const uint8_t *piece[2];
  int32_t pieceBytes[2];
  int32_t next;                // the piece the library gets next
  GlobalBlock work;
  uint32_t workSize;
};
void StartOldJpegChunks(const OldJpegImage &image, OldJpegChunks &jpeg);

// Decodes one chunk of inBytes at in (restart markers are renumbered in
// place) of width pixels and rows rows into out, as the chunk contract of
// chunk_codecs.h says: outBytes are the chunk's data units (or grey rows),
// every byte is written, the count decoded is returned and *damaged says
// whether it fell short or the data ended before the rows the library gave.
// moreChunks keeps the library's decoder for the chunks that follow.
int32_t ExpandOldJpegChunk(OldJpegChunks &jpeg, const OldJpegImage &image, uint8_t *in,
                           int32_t inBytes, uint8_t *out, int32_t outBytes, int32_t width,
                           int32_t rows, int32_t moreChunks, int32_t *damaged);

#endif
