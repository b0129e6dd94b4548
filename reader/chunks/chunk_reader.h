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
#ifndef IXO_READER_CHUNKS_CHUNK_READER_H
#define IXO_READER_CHUNKS_CHUNK_READER_H

#include <stdint.h>

#include "interface/module.h"

// Receives image row imageRow (0 is the top row) as the chunk reader
// assembled it: chunky samples in the file's layout and byte order, B, G, R
// pixels for YCbCr, or for a sample family the row its converter made
// (reader/layouts/sample_families.h): the host's row, 8-bit R, G, B, A for 16-bit
// RGBA. A 0 result stops the read; the sink has set the
// error values.
struct ChunkRowSink {
  int32_t (*put)(void *context, int32_t imageRow, const uint8_t *row);
  void *context;
};

// 1 when the image of the directory is read by the chunk reader.
int32_t UsesChunkReader(const TiffDirRecord &dir);

// Test switch: IXO_FORCE_CHUNKS=1 sends every pixel read through the chunk reader.
int32_t ForcedChunkReads();

// Reads the image of TiffDirInfo into the sink. 1 when every chunk gave all
// of its rows. Otherwise 0 with ErrorCode set: 1 (LastError 4) when data is
// missing, short or damaged -- the other chunks' rows are still at their own
// places and what a damaged chunk did not give is 0 bytes, or, with
// stopOnDamage, the rows from the damaged band on are not handed over; 3
// (LastError 1) when memory cannot be had; 5 or 7 (LastError 4) for a
// compression or layout the chunk reader cannot place.
int32_t ReadChunkedImage(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                         const ChunkRowSink &sink, int32_t stopOnDamage);

// ReadChunkedImage with windows that cost at most windowBytes, or one chunk
// (with its band's rows, for tiles or planes) where a chunk costs more: a
// reader that must stay in bounded memory.
int32_t ReadChunkedImageWithin(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                               const ChunkRowSink &sink, int32_t stopOnDamage,
                               int64_t windowBytes);

// Where the stored bytes of one strip lie, as the windows find them.
struct StripBytes {
  int32_t firstRow;  // its first image row
  int32_t rows;      // its rows inside the image
  int32_t present;   // 0: the strip is missing (no position inside the data)
  int64_t start;     // where its bytes begin in the file
  int32_t count;     // how many of them the windows would load
  int32_t cut;       // the count was cut to what the file holds: damage
};

// For a reader that decodes the strips of a one-plane strip image itself
// (the row stream's LZW rows): visit gets every strip of TiffDirInfo's
// image in turn. 1 when every visit returned 1; 0 when the image cannot be
// planned (the error values as ReadChunkedImage sets them; 7 (LastError 4)
// for tiles or planes) or a visit returned 0.
int32_t VisitStripBytes(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                        int32_t (*visit)(void *context, const StripBytes &strip), void *context);

// 1 when the image's LZW chunks are decoded straight into the rows of a
// memory store: one plane whose file rows are the host's rows, converted
// where they lie, in strips or in tiles no wider than the image, or strips
// of three planes of 8- or 16-bit RGB, each plane decoded into its third of
// the rows and the planes interleaved where they lie; never a sample
// family, whose rows need its converter.
int32_t ReadsLzwIntoRows(const TiffDirRecord &dir);

// Reads such an image into the host's rows: image row r at top - r * stride,
// rowBytes of it written and its pad bytes untouched. Results, error values,
// progress and the rows stored after a stop or damage are those of
// ReadChunkedImage with a sink that stores every row: progress before every
// 8th row, a stop leaving that row and the later ones as they were
// (ErrorCode 8), damage giving zeros after it and ErrorCode 1 (LastError 4)
// once every row is stored. On one thread a chunk's code is read from the
// file a block at a time, so the heap holds about 130 KB whatever the
// chunks' size; several strips or bands of tiles go to the workers a window
// of stored bytes (at most kWorkerWindowBytes) at a time, each band decoded
// into its rows, with progress for the window's rows before it is decoded.
// Planes: on one thread a band's planes are decoded in step from the file
// (three tables, three blocks and a row: under 1 MB); on the workers a
// window of stored bytes as above.
int32_t ReadLzwChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                          uint8_t *top, int64_t stride);

// For tests that compare with the windows: 0 sends those images through
// ReadChunkedImage too, 1 (the default) through ReadLzwChunksInto.
void UseLzwRows(int32_t on);

// 1 when the image is one Deflate strip of one plane whose file rows are the
// host's rows (as for ReadsLzwIntoRows), read into a memory store of row
// distance stride while no progress callback can stop the read, and the
// rows' pad bytes are few enough to keep aside.
int32_t ReadsDeflateIntoRows(const TiffDirRecord &dir, int64_t stride);

// Reads such an image into the host's rows as ReadLzwChunksInto does, with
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

// 1 when the image's JPEG chunks (tiles, or strips the chunk reader takes)
// are decoded straight into the rows of a memory store of row distance
// stride: one plane of 8-bit grey, palette, RGB or YCbCr whose rows are as
// long as the host's, read while no progress callback can stop it, with a
// JPEG library that keeps a decoder per thread (JpegExpandRelease).
int32_t ReadsJpegIntoRows(const TiffDirRecord &dir, int64_t stride);

// Reads such an image into the host's rows as ReadLzwStripsInto does, with
// the results, error values, zeros after damage and pad bytes of
// ReadChunkedImage: each chunk's rows are decoded a few lines at a time,
// made the host's and stored at their own rows and columns. On one thread a chunk's stored bytes are all the
// heap holds beside the library's decoder; on several workers, a window of
// stored bytes.
int32_t ReadJpegChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                           uint8_t *top, int64_t stride);

// For tests that compare with the windows: 0 sends those images through
// ReadChunkedImage, 1 (the default) through ReadJpegChunksInto.
void UseJpegRows(int32_t on);

// 1 when the image's uncompressed chunks (strips or tiles of one plane whose
// file rows are the host's rows, no predictor) are read straight into the
// rows of a memory store.
int32_t ReadsUncompressedIntoRows(const TiffDirRecord &dir);

// Reads such an image into the host's rows as ReadLzwChunksInto does, with
// the results, error values, progress, zeros where a chunk gave no bytes and
// pad bytes of ReadChunkedImage: each row of a chunk read from the file
// into its place through the read-ahead block and converted there, the
// bytes a tile codes right of the image passed over. The heap holds a small
// block for those, nothing of a chunk's size.
int32_t ReadUncompressedChunksInto(FileHandle file, int32_t useBase, uint32_t base,
                                   uint32_t dataEnd, uint8_t *top, int64_t stride);

// The same for PackBits chunks, their runs going on across rows as the
// chunk entry unpacks them: each chunk's runs unpacked row by row from the
// read-ahead block into the rows' places.
int32_t ReadsPackBitsIntoRows(const TiffDirRecord &dir);
int32_t ReadPackBitsChunksInto(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                               uint8_t *top, int64_t stride);

// For tests that compare with the windows: 0 sends those images (and the
// PackBits ones) through ReadChunkedImage, 1 (the default) through
// ReadUncompressedChunksInto (ReadPackBitsChunksInto).
void UseUncompressedRows(int32_t on);

// A row as the chunk reader hands it, put into the host's layout for every
// layout but RGBA (whose colour and alpha the callers split as they need):
// width pixels into host, DecodedRowBytes(width, HostBitsPerPixel) bytes.
void ChunkRowToHost(const uint8_t *row, uint8_t *host, int32_t width);

#endif
