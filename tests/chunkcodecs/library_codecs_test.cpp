// The chunk decoders that hand their data to a library: ZSTD (libzstd), LZMA
// (liblzma) and WebP (libwebp). Streams are made here by the same libraries'
// encoders; the decoders must give the chunk's bytes, cut what the data gives
// beyond them, report short or bad data, and cost no more memory than the
// chunk whatever window or dictionary a stream declares. Buffers are exactly
// as large as the chunk, so the sanitizer build catches a step outside them.
#include <gtest/gtest.h>

#include <lzma.h>
#include <malloc.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chunk_support.h"
#include "reader/chunk_codecs.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts the heap itself (its runtime's entry).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth runs and noise, so that the coders have both to work on.
Bytes Picture(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = i % 1000 < 600 ? (uint8_t)(i / 7) : (uint8_t)rng();
  return data;
}

// The heap the process holds now, as the allocator in use counts it.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

using Decoder = std::function<int32_t(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *)>;

struct Result {
  int32_t given = -1;
  int32_t damaged = -1;
  Bytes out;
};

// Decodes into an exact buffer that starts filled with 0xAA, and checks the
// part of the contract every call keeps: the count lies in [0, outBytes]
// and every byte from it on is 0.
Result Decode(const Decoder &decode, const Bytes &input, int32_t outBytes) {
  ExactBuffer in(input);
  ExactBuffer out(outBytes, 0xAA);
  Result r;
  r.given = decode(in.data(), in.size, out.data(), outBytes, &r.damaged);
  r.out.assign(out.data(), out.data() + outBytes);
  EXPECT_GE(r.given, 0);
  EXPECT_LE(r.given, outBytes);
  for (int32_t i = r.given < 0 ? 0 : r.given; i < outBytes; ++i) {
    if (r.out[i] != 0) {
      ADD_FAILURE() << "byte " << i << " past the " << r.given << " decoded is not 0";
      break;
    }
  }
  return r;
}

Bytes Head(const Bytes &data, size_t n) { return Bytes(data.begin(), data.begin() + n); }

// ---------------------------------------------------------------- ZSTD

Bytes ZstdFrame(const Bytes &data, int level, bool contentSize = true) {
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
  Bytes out(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A frame without its content size names its window in the byte after the
// frame header's descriptor; a larger window than the encoder used still
// decodes the same bytes.
Bytes WithWindowLog(Bytes frame, int windowLog) {
  EXPECT_EQ(frame[4] & 0xE3, 0) << "no content size, no dictionary, not a single segment";
  frame[5] = (uint8_t)((windowLog - 10) << 3);
  return frame;
}

Decoder ZstdOn(int32_t worker) {
  return [worker](const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes,
                  int32_t *damaged) {
    return ZstdDecodeChunkOn(worker, in, inBytes, out, outBytes, damaged);
  };
}

TEST(ZstdChunk, WholeFrameOnEveryWorker) {
  Bytes data = Picture(300000, 1);
  Bytes frame = ZstdFrame(data, 3);
  for (int32_t worker : {0, 1, 7}) {
    Result r = Decode(ZstdOn(worker), frame, (int32_t)data.size());
    EXPECT_EQ(r.given, (int32_t)data.size()) << "worker " << worker;
    EXPECT_EQ(r.damaged, 0);
    EXPECT_EQ(r.out, data);
  }
  // Worker 0's entry is the same decoder.
  Result r = Decode(ZstdDecodeChunk, frame, (int32_t)data.size());
  EXPECT_EQ(r.out, data);
}

// More data than the chunk: its first bytes, no damage. The chunk's end
// falls inside a block (blocks hold 128 KiB), with and without the frame
// saying its size, and in a frame that fits whole.
TEST(ZstdChunk, DataGivingMoreIsCut) {
  Bytes data = Picture(600000, 2);
  for (bool contentSize : {true, false}) {
    Bytes frame = ZstdFrame(data, 1, contentSize);
    for (int32_t outBytes : {1, 1000, 200000, 599999}) {
      SCOPED_TRACE("content size " + std::to_string(contentSize) + ", " +
                   std::to_string(outBytes) + " bytes");
      Result r = Decode(ZstdOn(2), frame, outBytes);
      EXPECT_EQ(r.given, outBytes);
      EXPECT_EQ(r.damaged, 0);
      EXPECT_EQ(r.out, Head(data, (size_t)outBytes));
    }
  }
}

TEST(ZstdChunk, ShortOrBadDataIsDamage) {
  Bytes data = Picture(400000, 3);
  Bytes frame = ZstdFrame(data, 1, false);
  // Cut: whatever whole blocks it holds, then zeros.
  Result cut = Decode(ZstdDecodeChunk, Head(frame, frame.size() * 2 / 3), (int32_t)data.size());
  EXPECT_EQ(cut.damaged, 1);
  EXPECT_GT(cut.given, 0);
  EXPECT_LT(cut.given, (int32_t)data.size());
  EXPECT_EQ(Head(cut.out, (size_t)cut.given), Head(data, (size_t)cut.given));
  // A frame that is shorter than the chunk.
  Result shorter = Decode(ZstdDecodeChunk, ZstdFrame(Head(data, 5000), 3), 6000);
  EXPECT_EQ(shorter.given, 5000);
  EXPECT_EQ(shorter.damaged, 1);
  // No frame at all, a changed magic number, a bad block type.
  Bytes changed = frame;
  changed[0] ^= 0xFF;
  Bytes badBlock = frame;
  for (size_t i = 6; i < 9; ++i) badBlock[i] = 0xFF;
  for (const Bytes &bad : {Bytes(), Bytes(3, 0x28), changed, badBlock}) {
    Result r = Decode(ZstdDecodeChunk, bad, 4096);
    EXPECT_EQ(r.damaged, 1);
    EXPECT_EQ(r.given, 0);
  }
  Result nothing = Decode(ZstdDecodeChunk, frame, 0);
  EXPECT_EQ(nothing.given, 0);
  EXPECT_EQ(nothing.damaged, 0);
}

// Only the first frame counts; what follows it is not looked at.
TEST(ZstdChunk, BytesAfterTheFrameIgnored) {
  Bytes data = Picture(5000, 4);
  Bytes frame = ZstdFrame(data, 3);
  frame.insert(frame.end(), 77, 0xEE);
  Result r = Decode(ZstdDecodeChunk, frame, (int32_t)data.size());
  EXPECT_EQ(r.given, (int32_t)data.size());
  EXPECT_EQ(r.damaged, 0);
  EXPECT_EQ(r.out, data);
}

// A frame that declares a 128 MiB window and no content size: the decoder
// needs the chunk and its own state, not a window buffer.
TEST(ZstdChunk, DeclaredWindowCostsNoMemory) {
  Bytes data = Picture(70000, 5);
  Bytes frame = WithWindowLog(ZstdFrame(data, 1, false), 27);
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  ASSERT_EQ(header.windowSize, 128u << 20);
  // The worker's context is made by a first, small chunk.
  Decode(ZstdOn(3), ZstdFrame(Picture(100, 6), 1), 100);
  ExactBuffer in(frame);
  ExactBuffer out((int32_t)data.size(), 0);
  size_t before = HeapInUse();
  int32_t damaged = -1;
  int32_t given = ZstdDecodeChunkOn(3, in.data(), in.size, out.data(), out.size, &damaged);
  size_t grown = HeapInUse() - before;
  EXPECT_EQ(given, (int32_t)data.size());
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(memcmp(out.data(), data.data(), data.size()), 0);
  EXPECT_LT(grown, (size_t)8 << 20) << "heap grew by " << grown << " bytes";
}

// ---------------------------------------------------------------- LZMA

Bytes XzStream(const Bytes &data, uint32_t preset) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t n = 0;
  lzma_ret r = lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                       out.data(), &n, out.size());
  EXPECT_EQ(r, LZMA_OK);
  out.resize(n);
  return out;
}

uint32_t Crc32(const uint8_t *bytes, size_t n) { return lzma_crc32(bytes, n, 0); }

size_t SkipVli(const Bytes &bytes, size_t at) {
  while (bytes[at] & 0x80) ++at;
  return at + 1;
}

// The stream's one block header names the LZMA2 dictionary: its encoded
// size byte is changed and the header's checksum made anew.
Bytes WithDictionaryByte(Bytes stream, uint8_t dictionaryByte) {
  const size_t block = 12;  // after the stream header
  size_t headerBytes = ((size_t)stream[block] + 1) * 4;
  uint8_t flags = stream[block + 1];
  EXPECT_EQ(flags & 0x03, 0) << "one filter";
  size_t at = block + 2;
  if (flags & 0x40) at = SkipVli(stream, at);  // compressed size
  if (flags & 0x80) at = SkipVli(stream, at);  // uncompressed size
  EXPECT_EQ(stream[at], 0x21) << "LZMA2";
  EXPECT_EQ(stream[at + 1], 1);
  stream[at + 2] = dictionaryByte;
  uint32_t crc = Crc32(&stream[block], headerBytes - 4);
  for (int i = 0; i < 4; ++i) stream[block + headerBytes - 4 + i] = (uint8_t)(crc >> (8 * i));
  return stream;
}

TEST(LzmaChunk, WholeStreamAndMore) {
  Bytes data = Picture(250000, 7);
  Bytes stream = XzStream(data, 6);
  Result whole = Decode(LzmaDecodeChunk, stream, (int32_t)data.size());
  EXPECT_EQ(whole.given, (int32_t)data.size());
  EXPECT_EQ(whole.damaged, 0);
  EXPECT_EQ(whole.out, data);
  for (int32_t outBytes : {1, 4096, 249999}) {
    Result r = Decode(LzmaDecodeChunk, stream, outBytes);
    EXPECT_EQ(r.given, outBytes);
    EXPECT_EQ(r.damaged, 0);
    EXPECT_EQ(r.out, Head(data, (size_t)outBytes));
  }
}

TEST(LzmaChunk, ShortOrBadDataIsDamage) {
  Bytes data = Picture(250000, 8);
  Bytes stream = XzStream(data, 1);
  // Cut: the bytes it gave, which are the data's.
  Result cut = Decode(LzmaDecodeChunk, Head(stream, stream.size() / 2), (int32_t)data.size());
  EXPECT_EQ(cut.damaged, 1);
  EXPECT_GT(cut.given, 0);
  EXPECT_LT(cut.given, (int32_t)data.size());
  EXPECT_EQ(Head(cut.out, (size_t)cut.given), Head(data, (size_t)cut.given));
  // A whole stream shorter than the chunk.
  Result shorter = Decode(LzmaDecodeChunk, XzStream(Head(data, 3000), 1), 4000);
  EXPECT_EQ(shorter.given, 3000);
  EXPECT_EQ(shorter.damaged, 1);
  Bytes magic = stream;
  magic[1] ^= 0xFF;
  Bytes blockHeader = stream;
  blockHeader[14] ^= 0x10;  // the block header's checksum no longer holds
  for (const Bytes &bad : {Bytes(), Head(stream, 5), magic, blockHeader}) {
    Result r = Decode(LzmaDecodeChunk, bad, 4096);
    EXPECT_EQ(r.damaged, 1);
    EXPECT_EQ(r.given, 0);
  }
  Result nothing = Decode(LzmaDecodeChunk, stream, 0);
  EXPECT_EQ(nothing.given, 0);
  EXPECT_EQ(nothing.damaged, 0);
}

// A dictionary as large as the largest preset's (64 MiB) is decoded for any
// chunk; one larger than that and than the chunk is refused before it is
// allocated, up to the 1.5 GiB a stream can name.
TEST(LzmaChunk, DictionaryBeyondTheChunkAndEveryPresetRefused) {
  Bytes data = Picture(20000, 9);
  Bytes stream = XzStream(data, 0);
  // Dictionary bytes: 28 is 64 MiB, 30 is 128 MiB, 37 is 1.5 GiB.
  Result largestPreset = Decode(LzmaDecodeChunk, WithDictionaryByte(stream, 28), (int32_t)data.size());
  EXPECT_EQ(largestPreset.given, (int32_t)data.size());
  EXPECT_EQ(largestPreset.damaged, 0);
  EXPECT_EQ(largestPreset.out, data);
  for (uint8_t dictionaryByte : {30, 37}) {
    size_t before = HeapInUse();
    Result r = Decode(LzmaDecodeChunk, WithDictionaryByte(stream, dictionaryByte), (int32_t)data.size());
    EXPECT_EQ(r.given, 0) << "dictionary byte " << (int)dictionaryByte;
    EXPECT_EQ(r.damaged, 1);
    EXPECT_LT(HeapInUse() - before, (size_t)1 << 20);
  }
}

// ---------------------------------------------------------------- WebP

Bytes WebpLossless(const Bytes &pixels, int width, int height, int samples) {
  uint8_t *encoded = nullptr;
  size_t n = samples == 4
                 ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &encoded)
                 : WebPEncodeLosslessRGB(pixels.data(), width, height, width * 3, &encoded);
  Bytes out(encoded, encoded + n);
  WebPFree(encoded);
  EXPECT_GT(n, 0u);
  return out;
}

Decoder WebpOf(int32_t width, int32_t rows, int32_t samples) {
  return [=](const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t outBytes, int32_t *damaged) {
    return WebpDecodeChunk(in, inBytes, out, outBytes, width, rows, samples, damaged);
  };
}

// The samples the directory names, whatever the image holds: alpha of an
// RGBA image dropped for three samples, alpha 255 added for four.
TEST(WebpChunk, SamplesAsTheDirectorySays) {
  const int w = 29, h = 13;
  Bytes rgba = Picture((size_t)w * h * 4, 10);
  Bytes rgb;
  Bytes opaque;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    opaque.insert(opaque.end(), &rgba[i], &rgba[i] + 3);
    opaque.push_back(255);
  }
  struct {
    const Bytes &image;
    int imageSamples;
    int samples;
    const Bytes &expected;
  } cases[] = {{rgba, 4, 4, rgba}, {rgb, 3, 3, rgb}, {rgba, 4, 3, rgb}, {rgb, 3, 4, opaque}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.imageSamples) + " samples into " + std::to_string(c.samples));
    Result r = Decode(WebpOf(w, h, c.samples), WebpLossless(c.image, w, h, c.imageSamples),
                      w * h * c.samples);
    EXPECT_EQ(r.given, w * h * c.samples);
    EXPECT_EQ(r.damaged, 0);
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(WebpChunk, OtherSizeShortOrBadIsDamage) {
  const int w = 40, h = 16;
  Bytes rgb = Picture((size_t)w * h * 3, 11);
  Bytes image = WebpLossless(rgb, w, h, 3);
  const int32_t bytes = w * h * 3;
  struct {
    const char *what;
    Bytes input;
    int32_t width, rows, samples, outBytes;
  } cases[] = {
      {"rows other than the chunk's", image, w, h - 1, 3, w * (h - 1) * 3},
      {"width other than the chunk's", image, w + 2, h, 3, (w + 2) * h * 3},
      {"more rows than the chunk's", image, w, h + 3, 3, w * (h + 3) * 3},
      {"room other than the rows need", image, w, h, 3, bytes - 1},
      {"two samples", image, w, h, 2, w * h * 2},
      {"cut short", Head(image, image.size() / 2), w, h, 3, bytes},
      {"header only", Head(image, 30), w, h, 3, bytes},
      {"no RIFF", Bytes(image.begin() + 4, image.end()), w, h, 3, bytes},
      {"empty", Bytes(), w, h, 3, bytes},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Decode(WebpOf(c.width, c.rows, c.samples), c.input, c.outBytes);
    EXPECT_EQ(r.given, 0);
    EXPECT_EQ(r.damaged, 1);
  }
}

}  // namespace
