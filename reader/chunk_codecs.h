// The per-chunk decoders of the extended reader, and what is undone after
// them. A chunk is one strip or one tile: the decoders turn all of its bytes
// into all of its rows at once, and know nothing of where the chunk lands in
// the image (those whose data is coded row by row are told a row's pixels).
//
// The decoders share one contract, so the chunk pipeline treats them alike:
//   - in holds the chunk's inBytes bytes as they are in the file; out has room
//     for outBytes, the decoded bytes the chunk must give (its rows times the
//     bytes of one decoded row).
//   - Every byte of out[0, outBytes) is written on return: the bytes decoded,
//     then zeros. The return value is the count of bytes decoded (0 to
//     outBytes), so the bytes from it on are the zero fill.
//   - *damaged is set to 1 when the data gave fewer than outBytes bytes
//     (ended early, or an end code came first) or could not be decoded (an
//     invalid code, a bad header, a bad block, a Deflate checksum that does
//     not match); it is set to 0 otherwise.
//     Data that would give more than outBytes is not damage: the first
//     outBytes are kept and the rest is ignored, as other readers do.
//   - Neither reads past in[inBytes) nor writes past out[outBytes), whatever
//     the data; inBytes and outBytes below 0 are taken as 0.
#ifndef IXO_READER_CHUNK_CODECS_H
#define IXO_READER_CHUNK_CODECS_H

#include <stdint.h>

#include "interface/module.h"

// LZW (compression 5): the code stream of TIFF 6.0 (codes most significant
// bit first, the code width growing one code early), and the bit-reversed
// stream of old writers (least significant bit first, the width growing
// without the early change), told apart by the stream's first two bytes.
// Uses a fixed table on the stack; no allocation.
int32_t LzwDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                       int32_t *damaged);

// Deflate (compressions 8 and 32946): a zlib stream (two-byte header, deflate
// blocks, checksum); raw Deflate without the header is refused, as zlib does.
// The chunk's bytes are sound when the stream gives them and then either
// ends, with its checksum there and matching, or gives at least one byte
// more: a stream that goes on past the chunk is cut there, and what follows,
// its checksum among it, is not looked at. Decoding stops at outBytes (and
// one byte more, decoded aside), so its cost is that of the chunk whatever
// the stream expands to. Data that is cut short or bad gives 0 bytes, all
// zeros; a sound stream that ends early gives its bytes. Each worker's
// decompressor and inflater are made on the first call that needs them and
// kept for the process. DeflateDecodeChunk is worker 0's.
int32_t DeflateDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                           int32_t *damaged);
int32_t DeflateDecodeChunkOn(int32_t worker, const uint8_t *in, int32_t inBytes, uint8_t *out,
                             int32_t outBytes, int32_t *damaged);

// ZSTD (compression 50000): the first zstd frame of the chunk, decoded by
// libzstd a block at a time straight into out; no window buffer, whatever
// window the frame declares. Data cut short or bad keeps the bytes its whole
// blocks gave. Each worker's context is made on its first call and kept for
// the process; data that gives more than outBytes is decoded once more into
// a temporary buffer one block (128 KiB) larger. ZstdDecodeChunk is worker
// 0's.
int32_t ZstdDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t *damaged);
int32_t ZstdDecodeChunkOn(int32_t worker, const uint8_t *in, int32_t inBytes, uint8_t *out,
                          int32_t outBytes, int32_t *damaged);

// LZMA (compression 34925): an .xz stream, decoded by liblzma until out is
// full; the bytes given before an error or the data's end are kept. A stream
// whose dictionary would need more than the larger of outBytes and 64 MiB is
// not decoded (0 bytes). Each call makes and frees its own decoder, so calls
// may run on any thread at once.
int32_t LzmaDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t *damaged);

// WebP (compression 50001): one lossy or lossless WebP image of width x rows
// pixels, decoded by libwebp into rows of samples 8-bit samples a pixel
// (3: R, G, B; 4: R, G, B, A), whatever channels the image holds; outBytes
// must be whole rows of width * samples bytes, at most rows of them (the top
// rows of the image are decoded). An image of any other size, or one that
// fails to decode, gives 0 bytes. Calls share no state and may run on any
// thread at once.
int32_t WebpDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t width, int32_t rows, int32_t samples, int32_t *damaged);

// The decoders below code each row of a chunk on its own, so they take the
// pixels of a chunk row (rowPixels) besides the contract's arguments; out
// holds whole rows of them (bytes after the last whole row are zeros, as
// data that could not be had). A row is given in full or not at all: one
// whose data ends first, or whose codes run past its last pixel, is zeros
// and ends the decoding. No allocation and no state kept between calls, so
// any worker may decode any chunk.

// SGILog (34676) and SGILog24 (34677) into the host's bytes: LogL as one
// grey byte per pixel, LogLuv as R, G, B. A byte is 256 x the square root of
// Y (LogL) or of each of R, G, B taken from X, Y, Z by the CCIR-709 primaries
// (LogLuv), 0 at or below 0 and 255 from 1 on.
enum LogLuvForm {
  kLogL16,    // LogL, 34676: two run-length byte planes a row
  kLogLuv32,  // LogLuv, 34676: four run-length byte planes a row
  kLogLuv24,  // LogLuv, 34677: three bytes a pixel, a 10-bit log and a chroma index
};
int32_t LogLuvDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                          int32_t rowPixels, LogLuvForm form, int32_t *damaged);

// ThunderScan (32809): 4-bit grey rows of runs, 2- and 3-bit deltas and
// values, two pixels a byte.
int32_t ThunderScanDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                               int32_t rowPixels, int32_t *damaged);

// Undoes horizontal differencing (Predictor 2) in one decoded row of pixels
// pixels of samplesPerPixel samples each. 16-bit samples are in the file's
// byte order (bigEndian 1 for "MM" files) and stay in it. Only 8- and 16-bit
// samples are differenced this way; a row of any other depth is left as it
// is, so the caller refuses those before it decodes.
void UndoHorizontalPredictor(uint8_t *row, int32_t pixels, int32_t samplesPerPixel,
                             int32_t bitsPerSample, int32_t bigEndian);

// UndoHorizontalPredictor for a row of 8-bit samples moved from one place to
// another (the two must not overlap): pixels pixels of samplesPerPixel 1 or 3
// from `from`, summed into `to`; with reverseRgb (3 samples only) each
// pixel's samples are written in reverse order, R, G, B as the host's B, G,
// R. Returns 0, writing nothing, for any other layout.
int32_t UndoHorizontalPredictorInto(uint8_t *to, const uint8_t *from, int32_t pixels,
                                    int32_t samplesPerPixel, int32_t reverseRgb);

// Reverses the bit order of every byte (FillOrder 2 data to the usual order).
void ReverseBits(uint8_t *bytes, int32_t count);

// PackBits runs that go on across rows (as the chunk entry unpacks them),
// unpacked a span at a time straight from the file through the read-ahead
// block: a run cut at a span's end goes on in the next span, so the spans
// of a chunk give exactly the bytes the chunk's one span would, its damage
// included -- a literal run the data cuts short gives the bytes it has, a
// repeat run without its value gives nothing. Holds no block of its own.
class PackBitsRunReader {
 public:
  // A chunk of count stored bytes from the file's current position.
  void Begin(FileHandle file, int32_t count);
  // The chunk's next count bytes into out; null out passes over them. The
  // bytes the data gave: fewer once it has ended (out's rest untouched).
  int32_t Unpack(uint8_t *out, int32_t count);

 private:
  FileHandle file_ = kInvalidFile;
  int32_t left_ = 0;     // stored bytes not yet taken
  int32_t literal_ = 0;  // bytes of a literal run still to come
  int32_t repeat_ = 0;   // bytes of a repeat run still to give
  uint8_t value_ = 0;
};

// The PackBits row decoder: count bytes from the current file position into
// out. 1 when all came, 0 when the file ended inside the row (what was decoded
// stays in out).
int32_t UnpackBitsRow(FileHandle file, uint8_t *out, int32_t count);

#endif
