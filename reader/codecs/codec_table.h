// The codec table: one row per compression the reader knows, saying which
// directories may carry it, whether the baseline strip readers decode it,
// whether its chunks may be decoded on several workers, and the entries the
// chunk reader calls for it. Every list of compressions the reader keeps --
// the directory's gate, the chunk reader's choice, the picture rule's split
// between the two pipelines -- is read from here, so a new compression is a
// row here and a file of its own.
#ifndef IXO_READER_CODECS_CODEC_TABLE_H
#define IXO_READER_CODECS_CODEC_TABLE_H

#include <stdint.h>

#include "interface/module.h"

// Which directories a compression may be read from.
enum CodecGate {
  kCodecBaseline,          // every read: the directory reader takes it as it always has
  kCodecExtended,          // only with extended reading
  kCodecExtendedWithLibrary  // only with extended reading and its library's entries bound
};

// When a compression's chunks may be decoded on several workers at once.
enum CodecWorkers {
  kCodecOneThread,     // the library keeps one decoder for the process
  kCodecAnyWorker,     // decoders share no state, or keep one per worker
  kCodecWithRelease,   // a library that keeps one decoder per thread, and says
                       // so by binding its release entry
  kCodecUnlessCopy     // rows that only need copying (or unpacking about as
                       // fast) go faster through one thread's caches: workers
                       // only for the predictor or planes
};

// One chunk to decode, as the chunk reader hands it to a decoder. in holds
// inBytes stored bytes (writable: some decoders rewrite markers in place), out
// has room for outBytes, the chunk's decoded bytes (whole rows, or whole data
// units of subsampled YCbCr). The entry returns the count of bytes decoded
// into out[0, result) and sets *damaged when the data fell short or could not
// be decoded, as reader/chunk_codecs.h says; it never reads past
// in[inBytes) nor writes past out[outBytes). It need not write the bytes
// from its result on: the chunk reader zeros them as far as they are ever
// looked at (a tile far wider than the image costs its columns inside it).
struct ChunkDecodeCall {
  uint8_t *in;
  int32_t inBytes;
  uint8_t *out;
  int32_t outBytes;
  int32_t width;      // pixels of a chunk row
  int32_t rows;       // rows wanted: those of the chunk inside the image
  int32_t codedRows;  // rows the chunk codes (a tile's whole length)
  int32_t rowBytes;   // decoded bytes of one chunk row as the file codes it
  int32_t samples;    // samples of a pixel within the chunk
  int16_t compression;
  int32_t worker;      // the worker decoding it, 0 on one thread
  int32_t moreChunks;  // a library decoder may be kept for chunks that follow
  void *state;         // the codec's state for the image, or null
};
typedef int32_t (*ChunkDecodeEntry)(const ChunkDecodeCall &call, int32_t *damaged);

// What a codec's state for one image is made from. The sampling fields are
// the data units of subsampled YCbCr as the data codes them, which a codec
// that knows them from its own headers sets (they stay 0 otherwise).
struct CodecImageSetUp {
  FileHandle file;
  uint32_t base;  // position of an embedded TIFF's header, 0 otherwise
  int32_t samplingH;
  int32_t samplingV;
};

// The shape of the chunks, known once the image's chunks are planned.
struct CodecChunkShape {
  int32_t width;     // pixels of a chunk row
  int32_t rows;      // rows of a chunk
  int32_t rowBytes;  // decoded bytes of a chunk row
  int32_t samples;   // samples of a pixel within a chunk
  int32_t keepDecoders;  // chunks are decoded on workers that keep their
                         // library decoders until the window ends
};

// A codec's state for one image, for the codecs that need one. make runs
// before the chunks are planned (null with the error values set when it
// fails), start once their shape is known (0 with the error values set),
// releaseWorker on every worker that decoded at the end of each window, and
// close on every exit of the read.
struct CodecStateEntries {
  void *(*make)(CodecImageSetUp &image);
  int32_t (*start)(void *state, const CodecChunkShape &shape);
  void (*releaseWorker)(void *state, int32_t worker);
  void (*close)(void *state);
};

// A reader that decodes an image's chunks straight into the rows of a
// memory store -- row distance stride, image row r at top - r * stride --
// for the layouts takes accepts; the chunk reader's windows read the rest.
// read gives the results, error values, progress, rows after a stop or
// damage and pad bytes the windows give.
struct IntoRowsEntries {
  int32_t (*takes)(const TiffDirRecord &dir, int64_t stride);
  int32_t (*read)(FileHandle file, int32_t useBase, uint32_t base, uint32_t dataEnd, uint8_t *top,
                  int64_t stride);
};

struct ChunkCodec {
  int16_t numbers[3];  // the compression values it reads; 0 ends the list
  CodecGate gate;
  int32_t (*libraryBound)();   // the entries its library must have bound; null when ours
  int32_t stripReaderDecodes;  // the baseline strip readers decode it
  int32_t storedAsRows;        // the stored bytes are the rows themselves
  int32_t takesFillOrder;      // reads data of either fill order itself
  CodecWorkers workers;
  ChunkDecodeEntry decode;
  const CodecStateEntries *state;  // null: no state beyond the chunk
  // Completes a directory of the compression once it has been read (null
  // for none): defaults its writers leave out.
  void (*completeDirectory)(TiffDirRecord &dir);
  const IntoRowsEntries *intoRows = nullptr;  // null: only the windows
};

// The row of the compression, or null for one the reader does not know.
const ChunkCodec *FindChunkCodec(int16_t compression);

// 1 when a directory of the compression may be read with the extended
// reading switch as it stands (the directory reader's gate).
int32_t CodecAdmits(const ChunkCodec *codec, int32_t extendedRead);

// 1 when the chunk reader can decode the compression: a known one whose
// library, if it needs one, is bound.
int32_t CodecAvailable(const ChunkCodec *codec);

// 1 when chunks of the codec may be decoded on several workers, for an image
// with the predictor or planes (which make more than a copy of uncompressed
// rows).
int32_t CodecDecodesInParallel(const ChunkCodec &codec, int32_t predictor, int32_t planes);

// The entries of the codecs, each defined in its codec's file.
int32_t NoneChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t PackBitsChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t LzwChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t DeflateChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t ZstdChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t LzmaChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t WebpChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t ThunderScanChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t LogLuvChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t CcittChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t JpegChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
int32_t OldJpegChunkEntry(const ChunkDecodeCall &call, int32_t *damaged);
extern const CodecStateEntries kCcittChunkState;
// The readers into a DIB's rows, each defined in reader/chunks/.
extern const IntoRowsEntries kUncompressedIntoRows;
extern const IntoRowsEntries kPackBitsIntoRows;
extern const IntoRowsEntries kLzwIntoRows;
extern const IntoRowsEntries kDeflateIntoRows;
extern const IntoRowsEntries kJpegIntoRows;
extern const CodecStateEntries kJpegChunkState;
extern const CodecStateEntries kOldJpegChunkState;

#endif
