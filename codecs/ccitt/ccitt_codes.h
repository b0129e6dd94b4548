/* The T.4 / T.6 code tables of the CCITT codec library: the run-length codes
 * of both colours and the two-dimensional mode codes as data, and the lookup
 * tables the decoder indexes with the next bits of the stream. */
#ifndef IXO_CCITT_CODES_H
#define IXO_CCITT_CODES_H

#include <stdint.h>

#include <array>

namespace ccitt {

/* One code word: its bits right-aligned in `bits`, `length` of them. */
struct CodeWord {
  uint16_t bits;
  uint8_t length;
};

/* Encoder tables, indexed by run length: terminating codes for 0 to 63, and
 * make-up codes for 64 x k, k = 1 to 40 (k above 27 are the extended make-up
 * codes shared by both colours). */
extern const CodeWord kTerminating[2][64];
extern const CodeWord kMakeUp[2][41];

const uint32_t kEolCode = 0x001;  /* 000000000001 */
const uint32_t kEolLength = 12;
const uint32_t kMaxRunCode = 2560; /* the longest make-up code */

/* Decoder entries for a run code: (length << 12) | run. Length 0 is no code;
 * run kEolRun is the end-of-line code. A run of 64 or more is a make-up code,
 * and a terminating code follows it. */
const uint16_t kEolRun = 0xFFF;
const uint32_t kWhiteBits = 12; /* the white table is indexed by 12 bits */
const uint32_t kBlackBits = 13; /* the black table by 13 */
extern const std::array<uint16_t, 1u << kWhiteBits> kWhiteLookup;
extern const std::array<uint16_t, 1u << kBlackBits> kBlackLookup;

/* Two-dimensional mode codes. The encoder's are indexed by Mode; the
 * decoder's table, indexed by 7 bits, holds (length << 5) | (kind << 3) |
 * value, where a vertical mode's value is a1 - b1 + 3, and an escape's value
 * is 0 for seven zeros, which may start an end-of-line code, or 1 for an
 * extension code (uncompressed mode), which this library does not support. */
enum Mode : uint8_t {
  kModeNone = 0,
  kModePass,
  kModeHorizontal,
  kModeV0,
  kModeVR1,
  kModeVR2,
  kModeVR3,
  kModeVL1,
  kModeVL2,
  kModeVL3,
  kModeEolPrefix,
  kModeExtension
};
enum ModeKind : uint8_t { kKindVertical, kKindPass, kKindHorizontal, kKindEscape };
const uint32_t kModeBits = 7;
extern const std::array<uint8_t, 1u << kModeBits> kModeLookup;
extern const CodeWord kModeCodes[kModeVL3 + 1];

/* Bytes with their bit order reversed, for data that fills bytes from the
 * least significant bit. */
extern const std::array<uint8_t, 256> kReversed;

}  // namespace ccitt

#endif
