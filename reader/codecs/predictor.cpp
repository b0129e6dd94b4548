// What a writer does to a chunk's bytes besides compressing them, undone
// after decoding: horizontal differencing of each row (Predictor 2) and the
// reversed bit order of FillOrder 2.
#include "reader/chunk_codecs.h"

#include <stddef.h>

#include <array>
#include <utility>

#include "interface/row_swaps.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IXO_BYTE_SHUFFLE 1
#endif

namespace {

// Each sample was stored as its difference from the same sample of the pixel
// to its left: a running sum per sample restores it. The sums of the common
// pixel sizes stay in registers; summing in memory, each byte would wait for
// the store of the one before it.
// The samples of a pixel are spelled out (one step per index of K), so that
// each sum is a register of its own.
template <typename Sample, class Order, size_t... K>
void UndoPredictorFixed(uint8_t *row, int64_t pixels, std::index_sequence<K...>) {
  const int64_t pixelBytes = static_cast<int64_t>(sizeof...(K) * sizeof(Sample));
  uint32_t sum[] = {Order::Load(row, K)...};  // only the low bits of a Sample count
  for (int64_t p = 1; p < pixels; ++p) {
    uint8_t *pixel = row + p * pixelBytes;
    ((sum[K] += Order::Load(pixel, K), Order::Store(pixel, K, static_cast<Sample>(sum[K]))), ...);
  }
}

// Any other pixel size, through memory.
template <typename Sample, class Order>
void UndoPredictorAny(uint8_t *row, int64_t pixels, int32_t samplesPerPixel) {
  int64_t samples = pixels * samplesPerPixel;
  for (int64_t i = samplesPerPixel; i < samples; ++i)
    Order::Store(row, i, static_cast<Sample>(Order::Load(row, i) + Order::Load(row, i - samplesPerPixel)));
}

// The samples as the file holds them: bytes, or 16-bit words in either byte
// order, read and written in place.
struct Bytes {
  static uint8_t Load(const uint8_t *p, int64_t i) { return p[i]; }
  static void Store(uint8_t *p, int64_t i, uint8_t v) { p[i] = v; }
};

template <int kHigh>
struct Words {
  static uint16_t Load(const uint8_t *p, int64_t i) {
    return static_cast<uint16_t>((p[2 * i + kHigh] << 8) | p[2 * i + 1 - kHigh]);
  }
  static void Store(uint8_t *p, int64_t i, uint16_t v) {
    p[2 * i + kHigh] = static_cast<uint8_t>(v >> 8);
    p[2 * i + 1 - kHigh] = static_cast<uint8_t>(v);
  }
};

template <typename Sample, class Order>
void UndoPredictor(uint8_t *row, int64_t pixels, int32_t samplesPerPixel) {
  switch (samplesPerPixel) {
    case 1: UndoPredictorFixed<Sample, Order>(row, pixels, std::make_index_sequence<1>()); break;
    case 2: UndoPredictorFixed<Sample, Order>(row, pixels, std::make_index_sequence<2>()); break;
    case 3: UndoPredictorFixed<Sample, Order>(row, pixels, std::make_index_sequence<3>()); break;
    case 4: UndoPredictorFixed<Sample, Order>(row, pixels, std::make_index_sequence<4>()); break;
    default: UndoPredictorAny<Sample, Order>(row, pixels, samplesPerPixel); break;
  }
}

#ifdef IXO_BYTE_SHUFFLE

// Running sums 16 bytes at a time: inside a window the sums come from adding
// the window to itself shifted by one, two, four, ... pixels, and the sums of
// the pixel before the window are added to every pixel of it. Only that last
// addition waits for the window before, so the windows do not wait on one
// another byte by byte as a plain loop does. A window of 3-byte pixels holds
// five of them and the next pixel's first byte. Returns the pixels done; the
// caller finishes the rest from the sums left in sums[0, kPixelBytes).
template <int32_t kPixelBytes>
__attribute__((target("ssse3"))) int64_t UndoPredictorWindows(uint8_t *to, const uint8_t *from,
                                                              int64_t pixels, int32_t reverse,
                                                              uint8_t *sums) {
  // Where each byte of a window goes once summed, and which bytes of a
  // summed window hold the sums of its last pixel, repeated for each pixel.
  static const int8_t kKeep[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static const int8_t kReverse3[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
  static const int8_t kLast1[16] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
  static const int8_t kLast3[16] = {12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12};
  const bool three = kPixelBytes == 3;
  const int32_t pixelBytes = kPixelBytes;
  const __m128i order = _mm_loadu_si128(
      reinterpret_cast<const __m128i *>(three && reverse ? kReverse3 : kKeep));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(three ? kLast3 : kLast1));
  const int64_t step = three ? 5 : 16;
  // A window reads 16 bytes: it is taken while they lie inside the row.
  const int64_t bytes = pixels * pixelBytes;
  __m128i carry = _mm_setzero_si128();
  int64_t p = 0;
  for (; p * pixelBytes + 16 <= bytes; p += step) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + p * pixelBytes));
    if (kPixelBytes == 3) {
      v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
    } else {
      v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    }
    v = _mm_add_epi8(v, carry);
    carry = _mm_shuffle_epi8(v, last);
    // A 3-byte window's sixteenth byte is no sum: the next window or the
    // caller's tail writes that byte again.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + p * pixelBytes), _mm_shuffle_epi8(v, order));
  }
  uint8_t held[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(held), carry);
  for (int32_t k = 0; k < pixelBytes; ++k) sums[k] = held[k];
  return p;
}
#endif

constexpr std::array<uint8_t, 256> BuildReversedBits() {
  std::array<uint8_t, 256> table{};
  for (int32_t b = 0; b < 256; ++b) {
    uint8_t r = 0;
    for (int32_t bit = 0; bit < 8; ++bit)
      if (b & (1 << bit)) r = static_cast<uint8_t>(r | (0x80 >> bit));
    table[b] = r;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kReversedBits = BuildReversedBits();

}  // namespace

void UndoHorizontalPredictor(uint8_t *row, int32_t pixels, int32_t samplesPerPixel,
                             int32_t bitsPerSample, int32_t bigEndian) {
  if (pixels < 2 || samplesPerPixel < 1) return;
  if (bitsPerSample == 8)
    UndoPredictor<uint8_t, Bytes>(row, pixels, samplesPerPixel);
  else if (bitsPerSample == 16 && bigEndian)
    UndoPredictor<uint16_t, Words<0>>(row, pixels, samplesPerPixel);
  else if (bitsPerSample == 16)
    UndoPredictor<uint16_t, Words<1>>(row, pixels, samplesPerPixel);
}

void ReverseBits(uint8_t *bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) bytes[i] = kReversedBits[bytes[i]];
}

int32_t UndoHorizontalPredictorInto(uint8_t *to, const uint8_t *from, int32_t pixels,
                                    int32_t samplesPerPixel, int32_t reverseRgb) {
  if ((samplesPerPixel != 1 && samplesPerPixel != 3) || (reverseRgb && samplesPerPixel != 3)) {
    return 0;
  }
  if (pixels <= 0) return 1;
  uint8_t sums[3] = {0, 0, 0};
  int64_t done = 0;
#ifdef IXO_BYTE_SHUFFLE
  if (HasByteShuffle()) {
    done = samplesPerPixel == 3 ? UndoPredictorWindows<3>(to, from, pixels, reverseRgb, sums)
                                : UndoPredictorWindows<1>(to, from, pixels, reverseRgb, sums);
  }
#endif
  // The rest, if any, from the sums of the last pixel done.
  uint32_t sum0 = sums[0], sum1 = sums[1], sum2 = sums[2];
  if (samplesPerPixel == 1) {
    for (int64_t p = done; p < pixels; ++p) to[p] = static_cast<uint8_t>(sum0 += from[p]);
    return 1;
  }
  const int32_t red = reverseRgb ? 2 : 0, blue = reverseRgb ? 0 : 2;
  for (int64_t p = done; p < pixels; ++p) {
    const uint8_t *in = from + 3 * p;
    uint8_t *out = to + 3 * p;
    sum0 += in[0];
    sum1 += in[1];
    sum2 += in[2];
    out[red] = static_cast<uint8_t>(sum0);
    out[1] = static_cast<uint8_t>(sum1);
    out[blue] = static_cast<uint8_t>(sum2);
  }
  return 1;
}
