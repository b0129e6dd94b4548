// Which directories describe a picture the host can be given, in which DIB
// layout, and which of them only the extended reader takes.
//
// The baseline readers deliver the layouts of the read-conversion table and
// nothing else: a file whose bytes are no such picture (2 or 12 bits per
// sample, signed or floating-point samples, Lab, CMYK, three samples of grey)
// is refused, so a success is always the right picture. A host that sets
// ExtendedRead=1 in the module's section of the settings file gets a wider
// reader: LZW, Deflate, the horizontal predictor, tiles, BigTIFF, planar
// data, any YCbCr subsampling, 8-bit CMYK, grey with an extra sample, JPEG
// of RGB, old-style JPEG, ThunderScan, SGILog and the sample families
// (reader/layouts/sample_families.h), all into the same host layouts, and PackBits
// strips whose runs cross the ends of rows.
#ifndef IXO_READER_LAYOUTS_PICTURE_H
#define IXO_READER_LAYOUTS_PICTURE_H

#include <stdint.h>

#include "interface/module.h"

// The log-luminance photometric interpretations of SGILog data.
const int16_t kPhotoLogL = (int16_t)32844;
const int16_t kPhotoLogLuv = (int16_t)32845;

// 1 for SGILog data of LogL (one sample, compression 34676) or LogLuv (three
// samples, 34676 or 34677), chunky: the extended reader shows it as 8-bit
// grey or 24-bit colour, whatever samples its writer was given.
int32_t IsLogLuvPicture(const TiffDirRecord &dir);

// 1 while the running read operation has extended reading switched on.
extern int32_t ExtendedRead;
// Reads the switch from the settings file. The exports that read a directory
// call it first, as the savers read their compression.
void LoadExtendedRead();

// 1 when the directory is a picture the readers can deliver (with the
// switch as it stands), 0 when every read export must refuse it.
int32_t IsHostPicture(const TiffDirRecord &dir);
// Bits per pixel of the image as the host is told of it and receives it:
// the file's bits per pixel for the baseline layouts (32 for RGBA), 24 for
// CMYK and LogLuv, 8 for LogL, the grey depth for grey with an extra sample.
int32_t HostBitsPerPixel(const TiffDirRecord &dir);
// 1 when only the extended chunk reader can read the image's pixels (its
// compression, its tiles, its byte layout or its container are beyond what
// the baseline strip readers take), and for PackBits strips, which it
// unpacks as one stream each, runs crossing the ends of rows included (but
// four one-bit planes). Always 0 with the switch off.
int32_t NeedsChunkReader(const TiffDirRecord &dir);

// The refusal of every read export for a directory that is no picture:
// ErrorCode 7, LastError 4, and the palette the read built is dropped.
int32_t RefuseLayout();

// What a read export works from, and so where its extended-reading switch
// comes from.
enum ReadKind {
  kReadsDirectory,  // reads a directory: the switch from the settings file
  kReadsPixels      // decodes the last directory read: the switch that read
                    // ran with (RestoreDirectoryContext)
};

// The frame of every read export. It sets the extended-reading switch and
// clears both error values, so that a failure cannot pass off an earlier
// call's values as its reason; Done gives a failure that left no category
// one (2 for the invalid handle, else 4, content or format) and gives a
// success back the category the host saw before. KeepEarlierValues is for
// the one refusal that leaves both values as they were.
class ReadExportScope {
 public:
  explicit ReadExportScope(FileHandle file, ReadKind kind = kReadsDirectory);
  ReadExportScope(const ReadExportScope &) = delete;
  ReadExportScope &operator=(const ReadExportScope &) = delete;
  int32_t Done(int32_t result);
  void KeepEarlierValues() { keepEarlier_ = 1; }

 private:
  FileHandle file_;
  int32_t earlierCode_;
  int32_t earlierCategory_;
  int32_t keepEarlier_ = 0;
};

// 1 when a 32-bit image is four 8-bit samples of RGB and alpha, the only
// 32-bit layout that has colour and alpha to give the host.
int32_t IsRgba32(const TiffDirRecord &dir);

// How an image's samples are stored, as the row readers can take them:
// chunky rows; four one-bit planes (combined into 4-bit pixels); planes of
// whole 8- or 16-bit samples (interleaved into the row a chunky file would
// hold); or a planar layout no DIB can be made of (planes of other sample
// sizes, more than kMaxPlanes of them, planar YCbCr).
enum PlaneLayout { kPlanesChunky, kPlanesFourBits, kPlanesInterleaved, kPlanesRefused };
const int32_t kMaxPlanes = 8;
PlaneLayout ClassifyPlanes(const TiffDirRecord &dir);

// 1 when an uncompressed or PackBits YCbCr image is sampled 2 x 1, the one
// layout the row conversion places correctly. Without the tag the format's
// default is 2 x 2, which it is not.
inline int32_t IsYCbCr21(const TiffDirRecord &dir) {
  return dir.ycbcrSubsamplingH == 2 && dir.ycbcrSubsamplingV == 1;
}

#endif
