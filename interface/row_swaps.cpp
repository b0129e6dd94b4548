// The row swaps both directions share. Each is one pass over the row with
// plain pointer loops the compiler can unroll; the readers apply them to a
// row that already sits in the host's DIB, the writers to a row on its way to
// the file, so no extra copy is made.
#include "interface/row_swaps.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IXO_BYTE_SHUFFLE 1
#endif

#include "interface/memory.h"

bool HasByteShuffle() {
#ifdef IXO_BYTE_SHUFFLE
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
#else
  return false;
#endif
}

namespace {

// Byte shuffles of 16 bytes at a time where the processor has them (SSSE3):
// each 16-byte window holds whole pixels and a few bytes that map to
// themselves, so writing the window back leaves those as they were and the
// next window, which starts at them, reads what the file gave. A window is
// only taken while 16 bytes of the row remain; the caller finishes the tail.
struct ShuffleMask {
  int8_t bytes[16];
  int32_t step;  // bytes of whole pixels in one window
};

const ShuffleMask kSwapRgb24 = {{2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15}, 15};
const ShuffleMask kReverseRgb48 = {{5, 4, 3, 2, 1, 0, 11, 10, 9, 8, 7, 6, 12, 13, 14, 15}, 12};
const ShuffleMask kSwapRgb48 = {{4, 5, 2, 3, 0, 1, 10, 11, 8, 9, 6, 7, 12, 13, 14, 15}, 12};
const ShuffleMask kSwapRgb32 = {{2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15}, 16};
const ShuffleMask kSwap16 = {{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}, 16};

#ifdef IXO_BYTE_SHUFFLE

// invert: bytes whose bits are inverted after the shuffle (the alpha bytes
// of RGBA pixels), as a 16-byte mask.
__attribute__((target("ssse3"))) uint8_t *ShuffleWindows(uint8_t *row, uint8_t *end,
                                                         const ShuffleMask &shuffle,
                                                         const int8_t *invert) {
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuffle.bytes));
  const __m128i flip = invert ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(invert))
                              : _mm_setzero_si128();
  const int32_t step = shuffle.step;
  if (end - row < 16) return row;
  // The next window is loaded before the current one is stored: windows
  // overlap by the bytes that map to themselves, and a load that waited for
  // that store would stall.
  __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
  for (;;) {
    __m128i v = next;
    bool more = end - (row + step) >= 16;
    if (more) next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + step));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row), _mm_xor_si128(_mm_shuffle_epi8(v, mask), flip));
    row += step;
    if (!more) return row;
  }
}
#endif

// Pixels of 3 or 6 bytes in blocks of 48 bytes (16 or 8 whole pixels): three
// loads, then each output vector made of the bytes of the input vector at its
// place and of its neighbours (a byte moves less than a pixel, so never
// further than the next vector), then three stores. Fewer loads and stores than
// windows of 15 or 12 bytes, none of them split. The blocks go from one row
// to another (to may be from: each block is loaded before it is stored); the
// functions return the bytes done, whole blocks of the bytes given.
struct BlockMasks {
  int8_t bytes[3][3][16];  // [output vector][input vector]: the shuffle, -1 for 0
};

BlockMasks MakeBlockMasks(int32_t pixelBytes, const int8_t *order) {
  BlockMasks masks;
  for (int32_t out = 0; out < 48; ++out) {
    int32_t in = out / pixelBytes * pixelBytes + order[out % pixelBytes];
    for (int32_t vector = 0; vector < 3; ++vector)
      masks.bytes[out / 16][vector][out % 16] = in / 16 == vector ? (int8_t)(in % 16) : (int8_t)-1;
  }
  return masks;
}

const int8_t kRgb24Order[3] = {2, 1, 0};
const int8_t kReverse48Order[6] = {5, 4, 3, 2, 1, 0};
const int8_t kSwap48Order[6] = {4, 5, 2, 3, 0, 1};
const BlockMasks kSwapRgb24Blocks = MakeBlockMasks(3, kRgb24Order);
const BlockMasks kReverseRgb48Blocks = MakeBlockMasks(6, kReverse48Order);
const BlockMasks kSwapRgb48Blocks = MakeBlockMasks(6, kSwap48Order);

#ifdef IXO_BYTE_SHUFFLE
__attribute__((target("ssse3"))) int64_t PermuteBlocksSsse3(uint8_t *to, const uint8_t *from,
                                                            int64_t bytes,
                                                            const BlockMasks &masks) {
  auto mask = [&](int out, int in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks.bytes[out][in]));
  };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1),
                m12 = mask(1, 2), m21 = mask(2, 1), m22 = mask(2, 2);
  int64_t done = 0;
  for (; bytes - done >= 48; done += 48) {
    const uint8_t *row = from + done;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 32));
    __m128i first = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
    __m128i second = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                  _mm_shuffle_epi8(c, m12));
    __m128i third = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done), first);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done + 16), second);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done + 32), third);
  }
  return done;
}
#endif

#ifdef IXO_BYTE_SHUFFLE
bool HasWideShuffle() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Two blocks at once where the processor has 32-byte shuffles (AVX2): the
// block at row in the low half of each vector, the one 48 bytes on in the
// high half, so the shuffles of 16-byte halves do both with the same masks.
__attribute__((target("avx2"))) inline __m256i WideMask(const BlockMasks &masks, int out, int in) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks.bytes[out][in])));
}

__attribute__((target("avx2"))) inline __m256i LoadTwoBlocks(const uint8_t *at) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 48)), 1);
}

__attribute__((target("avx2"))) inline void StoreTwoBlocks(uint8_t *at, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 48), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) int64_t PermuteBlocksAvx2(uint8_t *to, const uint8_t *from,
                                                          int64_t bytes, const BlockMasks &masks) {
  const __m256i m00 = WideMask(masks, 0, 0), m01 = WideMask(masks, 0, 1),
                m10 = WideMask(masks, 1, 0), m11 = WideMask(masks, 1, 1),
                m12 = WideMask(masks, 1, 2), m21 = WideMask(masks, 2, 1),
                m22 = WideMask(masks, 2, 2);
  int64_t done = 0;
  for (; bytes - done >= 96; done += 96) {
    const uint8_t *row = from + done;
    __m256i a = LoadTwoBlocks(row), b = LoadTwoBlocks(row + 16), c = LoadTwoBlocks(row + 32);
    __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(a, m00), _mm256_shuffle_epi8(b, m01));
    __m256i second = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a, m10), _mm256_shuffle_epi8(b, m11)),
        _mm256_shuffle_epi8(c, m12));
    __m256i third = _mm256_or_si256(_mm256_shuffle_epi8(b, m21), _mm256_shuffle_epi8(c, m22));
    StoreTwoBlocks(to + done, first);
    StoreTwoBlocks(to + done + 16, second);
    StoreTwoBlocks(to + done + 32, third);
  }
  return done;
}
#endif

int64_t PermuteBlocks(uint8_t *to, const uint8_t *from, int64_t bytes, const BlockMasks &masks) {
  int64_t done = 0;
#ifdef IXO_BYTE_SHUFFLE
  if (HasWideShuffle()) done = PermuteBlocksAvx2(to, from, bytes, masks);
  if (HasByteShuffle())
    done += PermuteBlocksSsse3(to + done, from + done, bytes - done, masks);
#endif
  (void)to;
  (void)from;
  (void)bytes;
  (void)masks;
  return done;
}

// The windows the processor can shuffle; returns where the caller goes on.
uint8_t *Shuffle(uint8_t *row, uint8_t *end, const ShuffleMask &shuffle,
                 const int8_t *invert = nullptr) {
#ifdef IXO_BYTE_SHUFFLE
  if (HasByteShuffle()) return ShuffleWindows(row, end, shuffle, invert);
#endif
  (void)end;
  (void)shuffle;
  (void)invert;
  return row;
}

const int8_t kAlphaBytes[16] = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};

}  // namespace

// Aligned to a cache line: it runs once a row on every bilevel page, and
// measurably slower when its loop happens to straddle a line.
__attribute__((aligned(64))) void InvertBytes(uint8_t *row, int32_t count) {
  if (count <= 0) return;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    memcpy(&word, row + i, 8);
    word = ~word;
    memcpy(row + i, &word, 8);
  }
  for (; i < count; ++i) row[i] = (uint8_t)~row[i];
}

// The two swaps below move whole words: a pixel is loaded as a word that
// reaches into the next pixel, turned with one byte reversal and stored back,
// the next pixel's first bytes taking the spill. Each word is loaded before
// the store before it can reach it; the last two pixels are done bytewise, so
// nothing past the row is read or written.
namespace {

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

// On a little-endian machine the first byte in memory is a word's low byte.
const bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

void SwapRgb24(uint8_t *row, int32_t pixels) {
  if (pixels <= 0) return;
  uint8_t *end = row + 3 * (int64_t)pixels;
  row += PermuteBlocks(row, row, end - row, kSwapRgb24Blocks);
  row = Shuffle(row, end, kSwapRgb24);
  if (kLittleEndian && end - row >= 9) {
    uint8_t *stop = end - 6;
    uint32_t next = Load32(row);
    for (; row < stop; row += 3) {
      uint32_t pixel = next;
      next = Load32(row + 3);
      // r g b r' reversed is r' b g r; shifted down a byte, b g r 0.
      Store32(row, __builtin_bswap32(pixel) >> 8);
    }
    row[0] = (uint8_t)next;  // the spill of the last store
  }
  for (; row < end; row += 3) {
    uint8_t red = row[0];
    row[0] = row[2];
    row[2] = red;
  }
}

void SwapRgb24Into(uint8_t *to, const uint8_t *from, int32_t pixels) {
  if (pixels <= 0) return;
  int64_t bytes = 3 * (int64_t)pixels;
  int64_t i = PermuteBlocks(to, from, bytes, kSwapRgb24Blocks);
  for (; i < bytes; i += 3) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
  }
}

void SwapRgb48(uint8_t *row, int32_t pixels) {
  uint8_t *end = row + 6 * (int64_t)(pixels > 0 ? pixels : 0);
  row += PermuteBlocks(row, row, end - row, kSwapRgb48Blocks);
  for (row = Shuffle(row, end, kSwapRgb48); row < end; row += 6) {
    uint8_t r0 = row[0], r1 = row[1];
    row[0] = row[4];
    row[1] = row[5];
    row[4] = r0;
    row[5] = r1;
  }
}

void SwapSampleBytes48(uint8_t *row, int32_t pixels) {
  SwapSampleBytes16(row, pixels > 0 ? 3 * pixels : 0);
}

void SwapSampleBytes16(uint8_t *row, int32_t samples) {
  uint8_t *end = row + 2 * (int64_t)(samples > 0 ? samples : 0);
  for (row = Shuffle(row, end, kSwap16); row < end; row += 2) {
    uint16_t v;
    memcpy(&v, row, 2);
    v = (uint16_t)(v << 8 | v >> 8);
    memcpy(row, &v, 2);
  }
}

int32_t SwapRgb32(int32_t pixels, uint8_t *row) {
  if (!row || pixels <= 0) return 0;
  uint8_t *end = row + 4 * (int64_t)pixels;
  for (row = Shuffle(row, end, kSwapRgb32); row < end; row += 4) {
    uint8_t red = row[0];
    row[0] = row[2];
    row[2] = red;
  }
  return 1;
}

int32_t InvertAlpha32(int32_t pixels, uint8_t *row) {
  if (pixels <= 0 || !row) return 0;
  for (uint8_t *end = row + 4 * (int64_t)pixels; row < end; row += 4) row[3] = (uint8_t)~row[3];
  return 1;
}

void ConvertRgba32Row(uint8_t *row, int32_t pixels) {
  if (!row || pixels <= 0) return;
  uint8_t *end = row + 4 * (int64_t)pixels;
  for (row = Shuffle(row, end, kSwapRgb32, kAlphaBytes); row < end; row += 4) {
    uint8_t red = row[0];
    row[0] = row[2];
    row[2] = red;
    row[3] = (uint8_t)~row[3];
  }
}

#ifdef IXO_BYTE_SHUFFLE
namespace {

// Four RGBA pixels at a time: one 16-byte load, a shuffle into 12 BGR bytes
// stored 16 wide (the next store overwrites the 4 spare bytes) and one into
// the 4 alpha bytes. A colour store is only made while 16 bytes of the
// output row remain, so nothing past 3 bytes a pixel is written. Returns the
// pixels done; the caller finishes the rest.
__attribute__((target("ssse3"))) int32_t SplitRgbaWindows(uint8_t *dst, const uint8_t *src,
                                                          int32_t pixels, uint8_t *alphaDst) {
  const __m128i colour = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i alpha = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // Sixteen pixels a round: their 48 colour bytes in three whole stores and
  // their 16 alpha bytes in one, each made of the shuffles of the four loads.
  const __m128i firstNext = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6);
  const __m128i second = _mm_setr_epi8(5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i secondNext = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9);
  const __m128i third = _mm_setr_epi8(8, 14, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i thirdNext = _mm_setr_epi8(-1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12);
  const __m128i alpha1 = _mm_setr_epi8(-1, -1, -1, -1, 3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i alpha2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 3, 7, 11, 15, -1, -1, -1, -1);
  const __m128i alpha3 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 7, 11, 15);
  int32_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i *in = reinterpret_cast<const __m128i *>(src + 4 * (int64_t)i);
    __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    if (dst) {
      __m128i *out = reinterpret_cast<__m128i *>(dst + 3 * (int64_t)i);
      _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, colour), _mm_shuffle_epi8(b, firstNext)));
      _mm_storeu_si128(out + 1,
                       _mm_or_si128(_mm_shuffle_epi8(b, second), _mm_shuffle_epi8(c, secondNext)));
      _mm_storeu_si128(out + 2,
                       _mm_or_si128(_mm_shuffle_epi8(c, third), _mm_shuffle_epi8(d, thirdNext)));
    }
    if (alphaDst) {
      __m128i alphas =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, alpha), _mm_shuffle_epi8(b, alpha1)),
                       _mm_or_si128(_mm_shuffle_epi8(c, alpha2), _mm_shuffle_epi8(d, alpha3)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(alphaDst + i), alphas);
    }
  }
  int32_t last = dst ? pixels - 6 : pixels - 4;  // the last pixel a window may start at
  for (; i <= last; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * (int64_t)i));
    if (dst) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * (int64_t)i),
                       _mm_shuffle_epi8(v, colour));
    }
    if (alphaDst) {
      uint32_t a = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi8(v, alpha));
      memcpy(alphaDst + i, &a, 4);
    }
  }
  return i;
}

// Eight RGBA pixels a vector where the processor has 32-byte shuffles
// (AVX2): each 16-byte half shuffled into its 12 BGR bytes and its 4 alpha
// bytes, then the halves' colour words brought together, 24 BGR bytes before
// the 8 alpha bytes, in one store. Two shuffles and a store for eight pixels,
// where the 16-byte windows take three shuffles and an or for them, so a line
// read through a buffer costs little more than its copy. The store reaches 8
// bytes into the next pixels' place, which the next store overwrites.
template <bool kAlpha>
__attribute__((target("avx2"), always_inline)) inline void SplitEightPixels(
    uint8_t *dst, const uint8_t *src, uint8_t *alphaDst, int32_t i) {
  const __m256i halves = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15,
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * (int64_t)i));
  __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, halves), together);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 3 * (int64_t)i), out);
  if (kAlpha) {
    __m128i alphas = _mm_srli_si128(_mm256_extracti128_si256(out, 1), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(alphaDst + i), alphas);
  }
}

// A store is only made while 32 bytes of the output row remain; two vectors
// a round keep two shuffles in flight. Returns the pixels done; the caller
// finishes the rest.
template <bool kAlpha>
__attribute__((target("avx2"))) int32_t SplitRgbaWide(uint8_t *dst, const uint8_t *src,
                                                      int32_t pixels, uint8_t *alphaDst) {
  int32_t i = 0;
  for (; i + 19 <= pixels; i += 16) {
    SplitEightPixels<kAlpha>(dst, src, alphaDst, i);
    SplitEightPixels<kAlpha>(dst, src, alphaDst, i + 8);
  }
  if (i + 11 <= pixels) {
    SplitEightPixels<kAlpha>(dst, src, alphaDst, i);
    i += 8;
  }
  return i;
}

}  // namespace
#endif

void SplitRgba(uint8_t *dst, const uint8_t *src, int32_t srcBytes, uint8_t *alphaDst) {
  int32_t pixels = srcBytes > 0 ? srcBytes / 4 : 0;
#ifdef IXO_BYTE_SHUFFLE
  if (HasWideShuffle() && dst) {
    int32_t done = alphaDst ? SplitRgbaWide<true>(dst, src, pixels, alphaDst)
                            : SplitRgbaWide<false>(dst, src, pixels, nullptr);
    src += 4 * (int64_t)done;
    dst += 3 * (int64_t)done;
    if (alphaDst) alphaDst += done;
    pixels -= done;
  }
  if (HasByteShuffle() && (dst || alphaDst)) {
    int32_t done = SplitRgbaWindows(dst, src, pixels, alphaDst);
    src += 4 * (int64_t)done;
    if (dst) dst += 3 * (int64_t)done;
    if (alphaDst) alphaDst += done;
    pixels -= done;
  }
#endif
  if (dst && alphaDst) {
    for (int32_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      alphaDst[i] = src[3];
    }
  } else if (alphaDst) {
    for (int32_t i = 0; i < pixels; ++i) alphaDst[i] = src[4 * i + 3];
  } else if (dst) {
    for (int32_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
}

void XorDwords(void *address, uint32_t value, uint32_t count) {
  uint8_t *bytes = static_cast<uint8_t *>(address);
  for (uint32_t i = 0; i < count; ++i, bytes += 4) {
    uint32_t word;
    memcpy(&word, bytes, 4);
    word ^= value;
    memcpy(bytes, &word, 4);
  }
}

void ReverseRgb48(uint8_t *row, int32_t pixels) {
  if (pixels <= 0) return;
  uint8_t *end = row + 6 * (int64_t)pixels;
  row += PermuteBlocks(row, row, end - row, kReverseRgb48Blocks);
  row = Shuffle(row, end, kReverseRgb48);
  if (kLittleEndian && end - row >= 18) {
    uint8_t *stop = end - 12;
    uint64_t next = Load64(row);
    for (; row < stop; row += 6) {
      uint64_t pixel = next;
      next = Load64(row + 6);
      Store64(row, __builtin_bswap64(pixel) >> 16);
    }
    row[0] = (uint8_t)next;
    row[1] = (uint8_t)(next >> 8);
  }
  for (; row < end; row += 6) {
    for (int i = 0; i < 3; ++i) {
      uint8_t b = row[i];
      row[i] = row[5 - i];
      row[5 - i] = b;
    }
  }
}
