// The saves that the Windows build and the Linux build must write byte for
// byte alike: every compression with every image type that takes it, from
// host images made here by the same code in both builds. The Windows test
// host (save_cases_test.cpp) and the native writer tests each write the set
// into a folder; tests/win32/run.sh compares the two folders file by file.
//
// Include it after the module's records (ImageInfo, PixelStore) and the
// palette calls are declared: ridoru32.h in the Windows host,
// interface/module.h in the native tests.
#ifndef IXO_TESTS_SAVE_CASES_H
#define IXO_TESTS_SAVE_CASES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace savecases {

enum PaletteKind { kNoPalette, kColourPalette, kWhiteFirstPalette };

struct SaveCase {
  const char *name;  // also the file name, with ".tif"
  int16_t type;      // ImageType
  int16_t bitCount;
  int32_t compressType;  // the settings file's CompressType
  int32_t width;
  int32_t height;
  PaletteKind palette;
};

// JPEG quality of every save (QFACTOR).
const char kQuality[] = "75";

// Odd widths, so that the DIB rows carry padding and the packed rows end
// inside a byte; the YCbCr images are the largest, since the colour
// conversion is where floating point could tell the builds apart.
const SaveCase kSaveCases[] = {
    {"bilevel_none", 0, 1, 0, 203, 61, kNoPalette},
    {"bilevel_packbits", 0, 1, 1, 203, 61, kNoPalette},
    {"bilevel_g3", 0, 1, 3, 203, 61, kNoPalette},
    {"bilevel_g4", 0, 1, 4, 203, 61, kNoPalette},
    {"bilevel_white_first_g4", 0, 1, 4, 99, 40, kWhiteFirstPalette},
    {"palette4_none", 2, 4, 0, 77, 19, kColourPalette},
    {"palette4_lzw", 2, 4, 2, 77, 19, kColourPalette},
    {"grey4_none", 4, 4, 0, 31, 9, kNoPalette},
    {"grey4_lzw", 4, 4, 2, 31, 9, kNoPalette},
    {"palette8_none", 3, 8, 0, 101, 37, kColourPalette},
    {"palette8_lzw", 3, 8, 2, 101, 37, kColourPalette},
    {"grey8_none", 5, 8, 0, 129, 50, kNoPalette},
    {"grey8_lzw", 5, 8, 2, 129, 50, kNoPalette},
    {"grey8_jpeg", 5, 8, 5, 129, 50, kNoPalette},
    {"grey16_none", 10, 16, 0, 45, 21, kNoPalette},
    {"grey16_lzw", 10, 16, 2, 45, 21, kNoPalette},
    {"rgb24_none", 1, 24, 0, 67, 33, kNoPalette},
    {"rgb24_lzw", 1, 24, 2, 67, 33, kNoPalette},
    {"rgb24_jpeg", 1, 24, 5, 131, 67, kNoPalette},
    {"rgb24_ycbcr", 1, 24, 6, 512, 256, kNoPalette},
    {"rgb24_ycbcr_odd", 1, 24, 6, 257, 129, kNoPalette},
    {"rgba32_none", 1, 32, 0, 41, 17, kNoPalette},
    {"rgba32_lzw", 1, 32, 2, 41, 17, kNoPalette},
    {"rgb48_none", 9, 48, 0, 35, 13, kNoPalette},
    {"rgb48_lzw", 9, 48, 2, 35, 13, kNoPalette},
};
const int kSaveCaseCount = (int)(sizeof kSaveCases / sizeof kSaveCases[0]);

inline int32_t CaseLineBytes(const SaveCase &c) {
  return (int32_t)(((int64_t)c.width * c.bitCount + 31) / 32 * 4);
}

// The host's DIB: noise with stretches of equal bytes (so that PackBits and
// LZW meet both), smooth areas (so that JPEG and the fax codes meet
// something like a picture), padding bytes included.
inline std::vector<uint8_t> CaseImage(const SaveCase &c) {
  int32_t lineBytes = CaseLineBytes(c);
  std::vector<uint8_t> bits((size_t)lineBytes * c.height);
  uint32_t state = 2463534242u ^ (uint32_t)(c.width * 7919 + c.height * 31 + c.bitCount);
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < lineBytes; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      uint8_t value;
      switch ((x / 16 + y / 4) % 4) {
        case 0:  // a run
          value = (uint8_t)(y * 5 + x / 16);
          break;
        case 1:  // a ramp
          value = (uint8_t)(x * 3 + y * 2);
          break;
        default:  // noise
          value = (uint8_t)(state >> 24);
          break;
      }
      bits[(size_t)y * lineBytes + x] = value;
    }
  }
  return bits;
}

// The palette of the case, or null. The caller deletes it.
inline HPALETTE CasePalette(const SaveCase &c) {
  if (c.palette == kNoPalette) return nullptr;
  int entries = c.palette == kWhiteFirstPalette ? 2 : (1 << c.bitCount);
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY));
  LOGPALETTE *log = reinterpret_cast<LOGPALETTE *>(storage.data());
  log->palVersion = 0x300;
  log->palNumEntries = (WORD)entries;
  for (int i = 0; i < entries; ++i) {
    PALETTEENTRY &e = log->palPalEntry[i];
    if (c.palette == kWhiteFirstPalette) {
      e.peRed = e.peGreen = e.peBlue = (BYTE)(i == 0 ? 255 : 0);
    } else {
      e.peRed = (BYTE)(i * 37 + 11);
      e.peGreen = (BYTE)(255 - i * 3);
      e.peBlue = (BYTE)(i * i);
    }
    e.peFlags = 0;
  }
  return CreatePalette(log);
}

inline ImageInfo CaseInfo(const SaveCase &c, HPALETTE palette) {
  ImageInfo info;
  memset(&info, 0, sizeof info);
  info.type = c.type;
  info.width = c.width;
  info.height = c.height;
  info.lineBytes = CaseLineBytes(c);
  info.bitCount = c.bitCount;
  info.xResolution = 300;
  info.yResolution = 150;
  info.palette = palette;
  return info;
}

inline std::string CaseFileName(const SaveCase &c) { return std::string(c.name) + ".tif"; }

}  // namespace savecases

#endif
