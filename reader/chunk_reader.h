// The chunk reader: an image read as its chunks (strips or tiles) are
// stored. Each chunk's bytes pass through one decoder for its compression,
// the fill order and the predictor are undone, subsampled YCbCr becomes
// B, G, R, and the chunk's rows are placed at their own image rows and
// columns (planes interleaved into chunky pixels). The image's rows then go,
// top row first, to a sink that puts them into the host's layout and store.
//
// It serves what the baseline strip readers do not take: the extended
// reading of LZW, Deflate, predictors, tiles, BigTIFF and planar or
// subsampled layouts, PackBits strips unpacked as one stream each, and
// PackBits data in the reversed fill order, whose bytes must be reversed
// before they are unpacked.
#ifndef IXO_READER_CHUNK_READER_H
#define IXO_READER_CHUNK_READER_H

#include <stdint.h>

#include "interface/module.h"

// Receives image row imageRow (0 is the top row) as the chunk reader
// assembled it: chunky samples in the file's layout and byte order, B, G, R
// pixels for YCbCr, or for a sample family the row its converter made
// (reader/sample_families.h): the host's row, 8-bit R, G, B, A for 16-bit
// RGBA. A 0 result stops the read; the sink has set the
// error values.
struct ChunkRowSink {
  int32_t (*put)(void *context, int32_t imageRow, const uint8_t *row);
  void *context;
};

// 1 when the image of the directory is read by the chunk reader.
int32_t UsesChunkReader(const TiffDirRecord &dir);

// Reads the image of TiffDirInfo into the sink. 1 when every chunk gave all
// of its rows. Otherwise 0 with ErrorCode set: 1 (LastError 4) when data is
// missing, short or damaged -- the other chunks' rows are still at their own
// places and what a damaged chunk did not give is 0 bytes, or, with
// stopOnDamage, the rows from the damaged band on are not handed over; 3
// (LastError 1) when memory cannot be had; 5 or 7 (LastError 4) for a
// compression or layout the chunk reader cannot place.
int32_t ReadChunkedImage(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                         const ChunkRowSink &sink, int32_t stopOnDamage);

// 1 when the image's LZW strips are decoded straight into the rows of a
// memory store: one plane whose file rows are the host's rows, converted
// where they lie (in one strip, or in several when one worker decodes them);
// never a sample family, whose rows need its converter.
int32_t ReadsLzwIntoRows(const TiffDirRecord &dir);

// Reads such an image into the host's rows: image row r at top - r * stride,
// rowBytes of it written and its pad bytes untouched. Results, error values,
// progress and the rows stored after a stop or damage are those of
// ReadChunkedImage with a sink that stores every row: progress before every
// 8th row, a stop leaving that row and the later ones as they were
// (ErrorCode 8), damage giving zeros after it and ErrorCode 1 (LastError 4)
// once every row is stored. The strip's code is read a block at a time.
int32_t ReadLzwStripsInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                          uint8_t *top, int64_t stride);

// For tests that compare with the windows: 0 sends those images through
// ReadChunkedImage too, 1 (the default) through ReadLzwStripsInto.
void UseLzwRows(int32_t on);

// 1 when the image is one Deflate strip of one plane whose file rows are the
// host's rows (as for ReadsLzwIntoRows), read into a memory store of row
// distance stride while no progress callback can stop the read, and the
// rows' pad bytes are few enough to keep aside.
int32_t ReadsDeflateIntoRows(const TiffDirRecord &dir, int64_t stride);

// Reads such an image into the host's rows as ReadLzwStripsInto does, with
// the results, error values, zeros after damage and pad bytes of
// ReadChunkedImage. The strip's stored bytes are read through a view of the
// file (loaded whole where the file cannot be mapped) and decoded into the
// store's memory as one run of rows, which are then spread to the stride and
// put in the DIB's order, converted as they move (8-bit grey, palette and
// RGB) or where they lie. The heap holds the pad bytes and a row (and the
// stored strip where it is loaded), nothing of the decoded size.
int32_t ReadDeflateStripInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                             uint8_t *top, int64_t stride);

// For tests that compare with the windows: 0 sends those images through
// ReadChunkedImage, 1 (the default) through ReadDeflateStripInto.
void UseDeflateRows(int32_t on);

// A row as the chunk reader hands it, put into the host's layout for every
// layout but RGBA (whose colour and alpha the callers split as they need):
// width pixels into host, DecodedRowBytes(width, HostBitsPerPixel) bytes.
void ChunkRowToHost(const uint8_t *row, uint8_t *host, int32_t width);

#endif
