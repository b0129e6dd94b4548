// What a writer does to a chunk's bytes besides compressing them, undone
// after decoding: horizontal differencing of each row (Predictor 2) and the
// reversed bit order of FillOrder 2.
#include "reader/chunk_codecs.h"

#include <stddef.h>

#include <array>
#include <utility>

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
