// The pieces of the chunk reader that its readers share: the plan of a read,
// the chunk index and the slots a chunk is loaded and decoded in, and the
// steps every reader of chunks takes -- the windows (chunk_reader.cpp) and
// the readers that decode chunks straight into a memory DIB's rows (LZW,
// Deflate, JPEG and uncompressed chunks, each in a file of its own).
#ifndef IXO_READER_CHUNKS_CHUNK_PARTS_H
#define IXO_READER_CHUNKS_CHUNK_PARTS_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"
#include "reader/chunks/chunk_index.h"
#include "reader/codecs/codec_table.h"
#include "reader/layouts/conversions.h"
#include "reader/layouts/sample_families.h"

// Everything the read derives from the directory, checked once.
struct ChunkPlan {
  int32_t width;
  int32_t height;
  int32_t chunkWidth;
  int32_t chunkRows;       // rows of a chunk (the last strip may hold fewer)
  int32_t tiled;
  int32_t across;          // chunks in a row of chunks
  int32_t down;            // rows of chunks
  int32_t planes;          // 1 for chunky data
  int32_t chunkSamples;    // samples of one pixel within a chunk
  int32_t sampleBytes;     // bytes of a sample, for planes of whole-byte samples
  int32_t planeBits;       // bits of a sample, for planes of other depths (0 otherwise)
  int32_t chunkPixelBits;  // decoded bits of a pixel within a chunk
  int32_t chunkRowBytes;   // decoded bytes of one chunk row as the file codes it
  int32_t outRowBytes;     // bytes of one chunk row after YCbCr became B, G, R
  int32_t pixelBits;       // bits of one pixel of an image row as handed over
  int32_t imageRowBytes;
  int32_t ycbcrH;          // subsampling; 0 when the data is not YCbCr
  int32_t ycbcrV;
  const YCbCrConversion *colour;  // how YCbCr becomes B, G, R
  int32_t predictor;       // 0, or the predictor to undo (2 or 3)
  int32_t reverseBits;
  int16_t compression;
  const ChunkCodec *codec;  // the table's row of the compression
  uint32_t chunkCount;
};

struct ChunkRead {
  FileHandle file;
  uint32_t base;
  int64_t dataEnd;     // end of the image's data: the embedded TIFF's end or the file's
  int64_t fileSize;
  const ChunkPlan *plan;
  // Without byte counts a compressed chunk ends where the next one starts.
  ChunkIndex index;
  int32_t hasCounts;
  GlobalBlock raw;       // the stored bytes of a window's chunks, one after another
  int64_t rawSize = 0;
  void *codecState = nullptr;  // the codec's state for the image, if it keeps one
  int32_t keepDecoders = 0;    // workers keep their library decoders until the window ends
  int32_t bandDamaged = 0;  // some chunk of the band not yet handed over was damaged
  int32_t damaged;     // some chunk was missing, short or damaged
  FamilyRows *family = nullptr;  // a sample family's converter: rows go through it
  int32_t rangePass = 0;         // the rows go to its range pass instead of the sink
};

// One chunk of the window being read: where its bytes are stored, its
// decoded rows, and where they go.
struct ChunkSlot {
  uint8_t *raw = nullptr;  // the chunk's bytes as stored, in the window's raw block
  GlobalBlock decoded;  // the chunk's decoded bytes
  GlobalBlock colour;   // YCbCr: the chunk as B, G, R rows; the floating-point
                        // predictor: one row's bytes
  uint32_t index = 0;
  int32_t rows = 0;     // rows decoded: those of the chunk inside the image
  int32_t bandRows = 0; // rows of its band inside the image (the same count)
  int32_t bandIndex = 0;
  int32_t column = 0;
  int32_t plane = 0;
  uint8_t *band = nullptr;  // its band's first row, when chunks are placed into bands
  int32_t present = 0;  // the chunk has a position inside the data
  int64_t start = 0;    // where its bytes begin in the file
  int32_t count = 0;    // how many of them are loaded
  int32_t stored = 0;   // bytes loaded; -1 when the chunk is missing
  int32_t damaged = 0;
  const uint8_t *result = nullptr;  // the decoded rows, after the colour step
};

// The sizes a window is made of. A chunk is decoded only as far as its rows
// inside the image, so a tile that reaches far below the image costs the
// rows the image shows, not its whole length.
struct WindowShape {
  int32_t direct;        // the chunks' rows are the image's rows: no band blocks
  int32_t bandChunks;    // chunks of one band, in every plane
  int32_t maxRows;       // rows of a chunk inside the image, at most
  int32_t decodedBytes;  // a slot's decoded block
  int32_t colourBytes;   // and its colour block, for YCbCr and the floating-point predictor
  int64_t slotBytes;     // what a slot costs before its chunk's stored bytes
  int32_t bandBytes;     // the image rows of one band, when chunks are placed into bands
  int32_t bands;         // band blocks: the most bands a window holds
  int32_t slots;         // the most chunks a window holds
  int64_t windowBytes;   // what a window may cost (at least one chunk)
};

// The codec's state for one image, closed on every exit of the read.
class CodecStateScope {
 public:
  explicit CodecStateScope(const ChunkCodec &codec) : entries_(codec.state) {}
  ~CodecStateScope() {
    if (state_) entries_->close(state_);
  }
  CodecStateScope(const CodecStateScope &) = delete;
  CodecStateScope &operator=(const CodecStateScope &) = delete;
  int32_t Make(CodecImageSetUp &setUp) {
    if (!entries_) return 1;
    state_ = entries_->make(setUp);
    return state_ != nullptr;
  }
  int32_t Start(const CodecChunkShape &shape) { return !entries_ || entries_->start(state_, shape); }
  void *state() const { return state_; }

 private:
  const CodecStateEntries *entries_;
  void *state_ = nullptr;
};

// The plan of a read: the layout (samples, planes, predictor, colour) first,
// then the chunks once a codec's state may have told their sampling. 0 with
// the error values set for what the chunk reader cannot place.
int32_t PlanLayout(const TiffDirRecord &dir, ChunkPlan &plan);
int32_t PlanChunks(const TiffDirRecord &dir, ChunkPlan &plan);

// PlanLayout, PlanChunks and OpenChunkRead for a reader whose codec keeps no
// state that plans the chunks.
int32_t OpenPlannedRead(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                        ChunkPlan &plan, ChunkRead &read);

// The decoded size of a chunk of rows rows: whole rows, or whole data units
// of subsampled YCbCr.
int32_t ChunkDataBytes(const ChunkPlan &plan, int32_t rows, int32_t *bytes);

// The file, the data's bounds and the chunk index of one read; 0 (ErrorCode
// 3) when the index cannot be had. Without byte counts, compressed chunks
// end where the next one in the file begins, so the index sorts the
// positions.
int32_t OpenChunkRead(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd,
                      const ChunkPlan &plan, ChunkRead &read);

// Where the slot's chunk lies and how many of its bytes are loaded: the
// count the file gives, the decoded size for uncompressed chunks without
// one, and for compressed chunks without one the bytes up to the next chunk.
// The chunk is missing without a position, or with one outside the data.
void FindChunkBytes(const ChunkRead &read, ChunkSlot &slot, int32_t decodedBytes);

// The slot's stored bytes into to (its raw bytes, or for uncompressed data
// its decoded block); their count, or -1 when the chunk is missing.
int32_t LoadChunkBytes(const ChunkRead &read, ChunkSlot &slot, uint8_t *to);

// The pixels of a chunk's rows that lie inside the image: a tile may reach
// far past the image's right edge, and its columns there are never looked
// at.
int32_t ShownPixels(const ChunkPlan &plan, int32_t column);

// The window's stored bytes in the file's order: compressed chunks one
// after another into the read's raw block, uncompressed ones straight into
// their decoded blocks. 0 when memory fails.
int32_t LoadWindow(ChunkRead &read, ChunkSlot *slots, int32_t used);

// Puts chunk k, counted in the file's order of bands, planes and columns,
// into slot, for the window's band block bandInWindow.
void SetUpSlot(const ChunkRead &read, const WindowShape &shape, uint8_t *bands, int64_t k,
               int32_t bandInWindow, ChunkSlot &slot);

// Chunks of one plane whose file rows become the host's rows where they
// lie (ConvertChunkyRow there); strips of them.
int32_t ChunkRowsConvertInPlace(const TiffDirRecord &dir);
int32_t StripRowsConvertInPlace(const TiffDirRecord &dir);

// Progress before every 8th row of [first, end), as the windows' sink gives
// it; the row it stopped at, or end.
int32_t StepProgress(int32_t first, int32_t end);

// Rows of band d before untilRow, inside the image.
int32_t BandRowsUntil(const ChunkPlan &plan, int32_t d, int32_t untilRow);

#endif
