// WebP decoding of one chunk (compression 50001): the chunk is one WebP
// image, lossy or lossless, of the chunk's width and rows, decoded by libwebp
// straight into the chunk's rows (only those asked for: a tile's rows below
// the image are not decoded).
//
// The samples come out as the directory says, R, G, B for three samples and
// R, G, B, A for four, whatever the image itself holds: an alpha channel of
// an RGB chunk is dropped, and an image without one gives opaque RGBA. The
// header's size is checked before anything is decoded, so an image of
// another size is damage and its decoding, which allocates by that size,
// never starts.
#include <webp/decode.h>

#include <string.h>

#include "reader/chunk_codecs.h"
#include "reader/codecs/codec_table.h"

namespace {

int32_t Decode(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes, int32_t width,
               int32_t rows, int32_t samples) {
  if (width <= 0 || rows <= 0 || (samples != 3 && samples != 4)) return 0;
  int64_t stride = static_cast<int64_t>(width) * samples;
  // Whole rows from the top of the image: all of them, or those of a tile
  // that lie inside the picture.
  int64_t outRows = outBytes / stride;
  if (outRows <= 0 || outRows > rows || outRows * stride != outBytes) return 0;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return 0;
  if (WebPGetFeatures(in, static_cast<size_t>(inBytes), &config.input) != VP8_STATUS_OK ||
      config.input.width != width || config.input.height != rows) {
    return 0;
  }
  if (outRows < rows) {
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = width;
    config.options.crop_height = static_cast<int>(outRows);
  }
  config.output.colorspace = samples == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = static_cast<size_t>(outBytes);
  VP8StatusCode status = WebPDecode(in, static_cast<size_t>(inBytes), &config);
  // Frees nothing of ours: the output is external memory.
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK ? outBytes : 0;
}

}  // namespace

int32_t WebpDecodeChunk(const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                        int32_t width, int32_t rows, int32_t samples, int32_t *damaged) {
  if (inBytes < 0) inBytes = 0;
  if (outBytes < 0) outBytes = 0;
  int32_t given = inBytes > 0 && outBytes > 0
                      ? Decode(in, inBytes, out, outBytes, width, rows, samples)
                      : 0;
  *damaged = given < outBytes;
  // An image that failed part-way has left some rows written: none is kept.
  if (given < outBytes) memset(out, 0, static_cast<size_t>(outBytes));
  return given;
}

// A tile's image holds its whole length; only the rows inside the picture
// are decoded.
int32_t WebpChunkEntry(const ChunkDecodeCall &call, int32_t *damaged) {
  return WebpDecodeChunk(call.in, call.inBytes, call.out, call.outBytes, call.width,
                         call.codedRows, call.samples, damaged);
}
