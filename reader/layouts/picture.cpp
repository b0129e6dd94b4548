// The picture rule of the readers: which combinations of sample size,
// samples per pixel, photometric interpretation and sample format become
// which host layout, and the extended-reading switch that widens them.
#include "reader/layouts/picture.h"

#include "options/settings.h"
#include "reader/codecs/codec_table.h"
#include "reader/directory.h"
#include "reader/layouts/sample_families.h"

int32_t ExtendedRead;

namespace {

// The key is the same in every language version; only the section name
// comes from the string resources, as for the compression setting.
const char kExtendedReadKey[] = "ExtendedRead";


int32_t IsGreyOrPalette(int16_t photometric) {
  return photometric == kPhotoWhiteIsZero || photometric == kPhotoBlackIsZero ||
         photometric == kPhotoPalette;
}

int32_t IsGrey(int16_t photometric) {
  return photometric == kPhotoWhiteIsZero || photometric == kPhotoBlackIsZero;
}

int32_t UnsignedSamples(const TiffDirRecord &dir) {
  return dir.sampleFormat == 0 || dir.sampleFormat == 1;
}

// YCbCr is chunky and, but for JPEG (whose library does the conversion),
// sampled 2 x 1: the one layout the row conversion places correctly.
int32_t IsBaselineYCbCr(const TiffDirRecord &dir) {
  if (dir.planarConfig == 2) return 0;
  return dir.compression == kCompressionJpeg ||
         (dir.ycbcrSubsamplingH == 2 && dir.ycbcrSubsamplingV == 1);
}

// The layouts of the read-conversion table, chunky or planar as the baseline
// readers take them.
int32_t IsBaselinePicture(const TiffDirRecord &dir) {
  int16_t bits = dir.bitsPerSample;
  int16_t photometric = dir.photometric;
  switch (dir.samplesPerPixel) {
    case 1:
      if (bits == 1 || bits == 4 || bits == 8) return IsGreyOrPalette(photometric);
      return bits == 16 && IsGrey(photometric);
    case 3:
      if (bits == 8 && photometric == kPhotoYCbCr) return IsBaselineYCbCr(dir);
      if (bits == 8) return photometric == kPhotoRgb;
      return bits == 16 && photometric == kPhotoRgb;
    case 4:
      // Four one-bit planes make 4-bit pixels whatever they are called.
      if (bits == 1 && dir.planarConfig == 2) return photometric != kPhotoYCbCr;
      return bits == 8 && photometric == kPhotoRgb;
    default:
      return 0;
  }
}

// What the extended reader adds: 8-bit CMYK of the usual inks, grey with
// one extra sample (transparency the host has no plane for), and the sample
// families, whose rows a converter turns into host layouts.
int32_t IsExtendedPicture(const TiffDirRecord &dir) {
  int16_t bits = dir.bitsPerSample;
  if (SampleFamilyOf(dir) != kFamilyNone) return 1;
  if (dir.samplesPerPixel == 4 && bits == 8 && dir.photometric == kPhotoSeparated) {
    return dir.inkSet == 0 || dir.inkSet == 1;
  }
  if (dir.samplesPerPixel == 2 && (bits == 8 || bits == 16)) return IsGrey(dir.photometric);
  // Any subsampling the chunk reader converts (it checks the factors).
  return dir.samplesPerPixel == 3 && bits == 8 && dir.photometric == kPhotoYCbCr &&
         dir.planarConfig != 2 && dir.compression != kCompressionJpeg;
}

int32_t IsCmyk(const TiffDirRecord &dir) {
  return dir.photometric == kPhotoSeparated && dir.samplesPerPixel == 4 && dir.bitsPerSample == 8;
}

// PackBits strips, unpacked strip by strip as one stream: some writers pack
// a whole strip at once, with runs that cross the end of a row, and a run
// cut at each row's end would garble every row after it. A stream whose runs
// end with their rows gives the same rows either way. Four one-bit planes
// stay with the strip reader, the one reader that makes them 4-bit pixels.
int32_t IsPackBitsStream(const TiffDirRecord &dir) {
  if (dir.compression != kCompressionPackBits) return 0;
  return !(dir.planarConfig == 2 && dir.samplesPerPixel > 1 && dir.bitsPerSample == 1);
}

}  // namespace

int32_t IsLogLuvPicture(const TiffDirRecord &dir) {
  if (dir.planarConfig == 2) return 0;
  if (dir.photometric == kPhotoLogL) {
    return dir.samplesPerPixel == 1 && dir.compression == kCompressionSgiLog;
  }
  return dir.photometric == kPhotoLogLuv && dir.samplesPerPixel == 3 &&
         (dir.compression == kCompressionSgiLog || dir.compression == kCompressionSgiLog24);
}

void LoadExtendedRead() {
  char section[kSettingNameBytes];
  if (LoadStringA(ModuleInstance, kStringTiffSection, section, (int)sizeof section) <= 0) {
    lstrcpynA(section, "TIFF", (int)sizeof section);
  }
  ResolveIniPath();
  ExtendedRead = GetPrivateProfileIntA(section, kExtendedReadKey, 0, IniPath) == 1 ? 1 : 0;
}

int32_t IsHostPicture(const TiffDirRecord &dir) {
  // SGILog's samples are the decoder's output format, not the stored data.
  if (ExtendedRead && IsLogLuvPicture(dir)) return 1;
  if (ExtendedRead && SampleFamilyOf(dir) != kFamilyNone) return 1;
  if (!UnsignedSamples(dir)) return 0;
  if (IsBaselinePicture(dir)) return 1;
  return ExtendedRead && IsExtendedPicture(dir);
}

int32_t HostBitsPerPixel(const TiffDirRecord &dir) {
  if (ExtendedRead) {
    if (SampleFamilyOf(dir) != kFamilyNone) return FamilyHostBits(dir);
    if (IsCmyk(dir)) return 24;
    if (IsLogLuvPicture(dir)) return dir.photometric == kPhotoLogL ? 8 : 24;
    if (dir.samplesPerPixel == 2) return dir.bitsPerSample;
  }
  return (int32_t)dir.bitsPerSample * dir.samplesPerPixel;
}

int32_t NeedsChunkReader(const TiffDirRecord &dir) {
  if (!ExtendedRead) return 0;
  // Compressions that only the chunk reader decodes.
  const ChunkCodec *codec = FindChunkCodec(dir.compression);
  if ((codec && !codec->stripReaderDecodes) || dir.tileWidth > 0 || TiffStripArrays.tiled ||
      dir.predictor == 2) {
    return 1;
  }
  // The families' samples go through their converters, whatever layout
  // they share their sizes with.
  if (SampleFamilyOf(dir) != kFamilyNone) return 1;
  if (IsPackBitsStream(dir)) return 1;
  if (IsExtendedPicture(dir) && !IsBaselinePicture(dir)) return 1;
  if (dir.photometric == kPhotoYCbCr && dir.compression != kCompressionJpeg &&
      !(dir.ycbcrSubsamplingH == 2 && dir.ycbcrSubsamplingV == 1)) {
    return 1;
  }
  // JPEG of RGB samples, which the strip reader leaves to the chunk reader.
  if (dir.compression == kCompressionJpeg && dir.photometric == kPhotoRgb) return 1;
  // Planes of RGB, RGBA or grey beyond what the strip readers interleave.
  return dir.planarConfig == 2 && dir.samplesPerPixel > 1 &&
         (dir.compression == kCompressionJpeg || dir.photometric == kPhotoYCbCr);
}

int32_t RefuseLayout() {
  if (TiffDirInfo.palette) DeleteObject(TiffDirInfo.palette);
  TiffDirInfo.palette = nullptr;
  SetFailure(kErrorImageType, kLastErrorFormat);
  return 0;
}

ReadExportScope::ReadExportScope(FileHandle file, ReadKind kind)
    : file_(file), earlierCode_(ErrorCode), earlierCategory_(LastError) {
  if (kind == kReadsDirectory) LoadExtendedRead();
  else RestoreDirectoryContext();
  ErrorCode = kErrorUnpredictable;
  LastError = kLastErrorNone;
}

int32_t ReadExportScope::Done(int32_t result) {
  if (keepEarlier_) {
    ErrorCode = earlierCode_;
    LastError = earlierCategory_;
  } else if (result) {
    if (LastError == kLastErrorNone) LastError = earlierCategory_;
  } else if (LastError == kLastErrorNone) {
    LastError = file_ == kInvalidFile ? kLastErrorBadHandle : kLastErrorFormat;
  }
  return result;
}

int32_t IsRgba32(const TiffDirRecord &dir) {
  return dir.bitsPerSample == 8 && dir.samplesPerPixel == 4 && dir.photometric == 2;
}

PlaneLayout ClassifyPlanes(const TiffDirRecord &dir) {
  if (dir.planarConfig != 2 || dir.samplesPerPixel <= 1) return kPlanesChunky;
  if (dir.samplesPerPixel == 4 && dir.bitsPerSample == 1 && dir.photometric != 6)
    return kPlanesFourBits;
  if ((dir.bitsPerSample != 8 && dir.bitsPerSample != 16) || dir.samplesPerPixel > kMaxPlanes ||
      dir.photometric == 6)
    return kPlanesRefused;
  return kPlanesInterleaved;
}
