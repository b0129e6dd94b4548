// The code words of ITU-T T.4 (run lengths, both colours) and T.6 (modes),
// and the decoder's lookup tables, built from them when the library is
// compiled: every index of a table holds the code whose bits start the index.
#include "codecs/ccitt/ccitt_codes.h"

namespace ccitt {

constexpr CodeWord kTerminating[2][64] = {
  {  // white
    {0b00110101, 8}, {0b000111, 6}, {0b0111, 4}, {0b1000, 4},
    {0b1011, 4}, {0b1100, 4}, {0b1110, 4}, {0b1111, 4},
    {0b10011, 5}, {0b10100, 5}, {0b00111, 5}, {0b01000, 5},
    {0b001000, 6}, {0b000011, 6}, {0b110100, 6}, {0b110101, 6},
    {0b101010, 6}, {0b101011, 6}, {0b0100111, 7}, {0b0001100, 7},
    {0b0001000, 7}, {0b0010111, 7}, {0b0000011, 7}, {0b0000100, 7},
    {0b0101000, 7}, {0b0101011, 7}, {0b0010011, 7}, {0b0100100, 7},
    {0b0011000, 7}, {0b00000010, 8}, {0b00000011, 8}, {0b00011010, 8},
    {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8},
    {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8},
    {0b00101001, 8}, {0b00101010, 8}, {0b00101011, 8}, {0b00101100, 8},
    {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8},
    {0b00001011, 8}, {0b01010010, 8}, {0b01010011, 8}, {0b01010100, 8},
    {0b01010101, 8}, {0b00100100, 8}, {0b00100101, 8}, {0b01011000, 8},
    {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8},
  },
  {  // black
    {0b0000110111, 10}, {0b010, 3}, {0b11, 2}, {0b10, 2},
    {0b011, 3}, {0b0011, 4}, {0b0010, 4}, {0b00011, 5},
    {0b000101, 6}, {0b000100, 6}, {0b0000100, 7}, {0b0000101, 7},
    {0b0000111, 7}, {0b00000100, 8}, {0b00000111, 8}, {0b000011000, 9},
    {0b0000010111, 10}, {0b0000011000, 10}, {0b0000001000, 10}, {0b00001100111, 11},
    {0b00001101000, 11}, {0b00001101100, 11}, {0b00000110111, 11}, {0b00000101000, 11},
    {0b00000010111, 11}, {0b00000011000, 11}, {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12},
    {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12},
    {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12}, {0b000011011011, 12},
    {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12},
    {0b000000100100, 12}, {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12},
    {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12},
  }};

constexpr CodeWord kMakeUp[2][41] = {
  {  // white; entry 0 unused
    {0, 0},
    {0b11011, 5}, {0b10010, 5}, {0b010111, 6}, {0b0110111, 7},
    {0b00110110, 8}, {0b00110111, 8}, {0b01100100, 8}, {0b01100101, 8},
    {0b01101000, 8}, {0b01100111, 8}, {0b011001100, 9}, {0b011001101, 9},
    {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9}, {0b011010101, 9},
    {0b011010110, 9}, {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9},
    {0b011011010, 9}, {0b011011011, 9}, {0b010011000, 9}, {0b010011001, 9},
    {0b010011010, 9}, {0b011000, 6}, {0b010011011, 9},
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
  },
  {  // black
    {0, 0},
    {0b0000001111, 10}, {0b000011001000, 12}, {0b000011001001, 12}, {0b000001011011, 12},
    {0b000000110011, 12}, {0b000000110100, 12}, {0b000000110101, 12}, {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
  }};

constexpr CodeWord kModeCodes[kModeVL3 + 1] = {
    {0, 0},        {0b0001, 4},   {0b001, 3},     {0b1, 1},     {0b011, 3},
    {0b000011, 6}, {0b0000011, 7}, {0b010, 3},    {0b000010, 6}, {0b0000010, 7}};

namespace {

template <uint32_t Bits, typename Entry>
constexpr void Spread(std::array<Entry, 1u << Bits> &table, CodeWord code, Entry entry) {
  uint32_t shift = Bits - code.length;
  uint32_t base = (uint32_t)code.bits << shift;
  for (uint32_t i = 0; i < (1u << shift); ++i) table[base + i] = entry;
}

template <uint32_t Bits>
constexpr std::array<uint16_t, 1u << Bits> BuildRunLookup(int colour) {
  std::array<uint16_t, 1u << Bits> table{};
  for (uint32_t run = 0; run < 64; ++run) {
    CodeWord code = kTerminating[colour][run];
    Spread<Bits>(table, code, (uint16_t)((code.length << 12) | run));
  }
  for (uint32_t k = 1; k <= 40; ++k) {
    CodeWord code = kMakeUp[colour][k];
    Spread<Bits>(table, code, (uint16_t)((code.length << 12) | (k * 64)));
  }
  Spread<Bits>(table, CodeWord{(uint16_t)kEolCode, (uint8_t)kEolLength},
               (uint16_t)((kEolLength << 12) | kEolRun));
  return table;
}

constexpr std::array<uint8_t, 1u << kModeBits> BuildModeLookup() {
  std::array<uint8_t, 1u << kModeBits> table{};
  const int8_t offsets[kModeVL3 + 1] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
  for (uint32_t mode = kModePass; mode <= kModeVL3; ++mode) {
    CodeWord code = kModeCodes[mode];
    uint32_t kind = mode == kModePass ? kKindPass
                    : mode == kModeHorizontal ? kKindHorizontal : kKindVertical;
    uint32_t value = kind == kKindVertical ? (uint32_t)(offsets[mode] + 3) : 0;
    Spread<kModeBits>(table, code, (uint8_t)((code.length << 5) | (kind << 3) | value));
  }
  table[0] = (uint8_t)((kModeBits << 5) | (kKindEscape << 3) | 0);
  table[1] = (uint8_t)((kModeBits << 5) | (kKindEscape << 3) | 1);
  return table;
}

constexpr std::array<uint8_t, 256> BuildReversed() {
  std::array<uint8_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (b & (1u << bit)) r |= 0x80u >> bit;
    table[b] = (uint8_t)r;
  }
  return table;
}

}  // namespace

constexpr std::array<uint16_t, 1u << kWhiteBits> kWhiteLookup = BuildRunLookup<kWhiteBits>(0);
constexpr std::array<uint16_t, 1u << kBlackBits> kBlackLookup = BuildRunLookup<kBlackBits>(1);
constexpr std::array<uint8_t, 1u << kModeBits> kModeLookup = BuildModeLookup();
constexpr std::array<uint8_t, 256> kReversed = BuildReversed();

}  // namespace ccitt
