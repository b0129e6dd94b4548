// The sample families of the extended reader: layouts whose samples are no
// host layout as they stand, but become one by a fixed rule -- signed
// integers, bit depths other than 1, 4, 8 and 16, floating point, 16-bit
// RGBA, 16-bit CMYK, CMYK or palette with an extra sample, and CIE L*a*b*.
//
// The chunk reader assembles the file's chunky rows as for every other
// image; a converter picked once per image then turns each row into the
// host's row (for 16-bit RGBA into 8-bit R, G, B, A, which the sinks split
// as they split every RGBA row). Floating-point samples without a stated
// range need the image's own minimum and maximum: the chunk reader then
// hands every row to the converter's range pass first and decodes the image
// a second time for the rows themselves.
#ifndef IXO_READER_LAYOUTS_SAMPLE_FAMILIES_H
#define IXO_READER_LAYOUTS_SAMPLE_FAMILIES_H

#include <stdint.h>

#include "interface/memory.h"
#include "interface/module.h"

enum SampleFamily {
  kFamilyNone = 0,     // a layout of the other readers, or no picture
  kFamilySigned,       // SampleFormat 2, 8, 16 or 32 bits, grey or RGB
  kFamilyDepth,        // unsigned grey or RGB of another depth (2 to 64 bits)
  kFamilyPaletteDepth, // palette indices of 2, 3, 5, 6 or 7 bits
  kFamilyPalette16,    // 16-bit palette indices, through the ColorMap
  kFamilyFloat,        // SampleFormat 3, 16, 24, 32 or 64 bits, grey or RGB
  kFamilyRgba16,       // 16-bit RGB and one extra sample
  kFamilyCmyk,         // 16-bit CMYK, or 8- or 16-bit CMYK with extra samples
  kFamilyPaletteExtra, // 8-bit palette indices and one extra sample
  kFamilyLab           // CIELab or ICCLab, 8 or 16 bits
};

// The family of a directory, whatever the extended-reading switch says (the
// picture rule asks for it only with the switch on).
SampleFamily SampleFamilyOf(const TiffDirRecord &dir);
// Bits per pixel of the host layout a family's image reads into.
int32_t FamilyHostBits(const TiffDirRecord &dir);

// What the directory reader keeps of the tags only the families need:
// SMinSampleValue and SMaxSampleValue (the lowest and the highest of their
// values, for all samples alike), and where a ColorMap too large for a host
// palette lies (a 16-bit palette image's).
struct SampleTagInfo {
  int32_t hasMin;
  int32_t hasMax;
  double min;
  double max;
  uint64_t colorMapPosition;  // 0 when the ColorMap was none or fit a host palette
  uint64_t colorMapCount;     // its values (three times its entries)
  int16_t colorMapType;
};
extern SampleTagInfo TiffSampleTags;

// The converter of one image's rows, picked once per read.
class FamilyRows {
 public:
  FamilyRows() = default;
  FamilyRows(const FamilyRows &) = delete;
  FamilyRows &operator=(const FamilyRows &) = delete;

  // Picks the conversion of TiffDirInfo's family for rows of width pixels
  // (and loads a 16-bit palette image's ColorMap from file, base added to
  // its position). 1, or 0 with ErrorCode and LastError set.
  int32_t Pick(FileHandle file, uint32_t base, int32_t width);
  SampleFamily family() const { return family_; }
  // 1 when the image's range comes from its own samples (floating point
  // without SMinSampleValue and SMaxSampleValue): every row goes through
  // TakeRange before the first Convert.
  int32_t NeedsRangePass() const { return rangePass_; }
  void TakeRange(const uint8_t *fileRow);
  // The host's row for one chunky file row; valid until the next call.
  const uint8_t *Convert(const uint8_t *fileRow);

 private:
  void UnpackRow(const uint8_t *fileRow);
  void SettleRange();
  int32_t LoadColorMap(FileHandle file, uint32_t base);
  void MakeLevelTable();
  void LabPixel(const uint64_t *samples, uint32_t *rgb) const;

  SampleFamily family_ = kFamilyNone;
  int32_t width_ = 0;
  int32_t samples_ = 0;     // samples of a pixel in the file's row
  int32_t used_ = 0;        // of them the conversion reads: at most 4 (CMYK's inks)
  int32_t bits_ = 0;
  int32_t bigEndian_ = 0;
  int32_t whiteIsZero_ = 0;
  int32_t hostBits_ = 0;
  int32_t layout_ = 0;      // how a host pixel is stored
  int32_t rangePass_ = 0;
  int32_t rangeSettled_ = 0;
  double lo_ = 0, hi_ = 1;  // the float range that maps onto 0 to 65535
  double seenMin_ = 0, seenMax_ = 0;
  int32_t seenAny_ = 0;
  HeapBuffer values_;       // the unpacked samples of one row (64 bits each)
  HeapBuffer out_;          // the host's row
  HeapBuffer colorMap_;     // 16-bit palette: entries of R, G, B (16-bit each)
  int32_t colorEntries_ = 0;
  uint8_t levels_[256] = {};  // depths below 8 bits: level of each value
};

// Undoes the predictor of count decoded rows of a chunk (each rowBytes
// long, pixels pixels of samples samples of bits bits, in the file's byte
// order, bigEndian for "MM" files): 2 is horizontal differencing of 8-,
// 16-, 32- or 64-bit words, 3 the floating-point predictor (each row's
// samples split into byte planes, most significant first, and the bytes
// differenced), which leaves the samples in the file's byte order and
// needs rowBytes of scratch. Touches nothing else, so chunks can be undone
// on several workers at once.
void UndoChunkPredictor(int32_t predictor, uint8_t *rows, int32_t count, int32_t rowBytes,
                        int32_t pixels, int32_t samples, int32_t bits, int32_t bigEndian,
                        uint8_t *scratch);

// Interleaves one plane row of n-bit samples (n not a multiple of 8) into
// a chunky row of planes samples per pixel, packed most significant bit
// first: pixels samples from plane row from go to pixels firstPixel on of
// row to, as sample plane of each. Only the bits of those samples change.
void InterleavePlaneBits(const uint8_t *from, uint8_t *to, int32_t firstPixel, int32_t pixels,
                         int32_t plane, int32_t planes, int32_t bits);

#endif
