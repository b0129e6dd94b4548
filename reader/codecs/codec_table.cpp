#include "reader/codecs/codec_table.h"

#include "reader/codecs/ojpeg_chunks.h"

namespace {

// Old-style JPEG is read only through a JPEG library that hands samples as
// coded.
int32_t OldJpegLibraryBound() { return JpegBound() && JpegExpandRawOpen != nullptr; }

void CompleteOldJpeg(TiffDirRecord &dir) {
  CompleteOldJpegDirectory(dir, dir.samplesPerPixel != 0, dir.bitsPerSample != 0);
}

// The fax and JPEG libraries read their data as it is stored, in either
// fill order; every other decoder is given the bytes in the usual order.
const ChunkCodec kCodecs[] = {
    // numbers, gate, library, strip readers, stored as rows, fill order, workers,
    // decode, state, directory, into rows
    {{kCompressionNone}, kCodecBaseline, nullptr, 1, 1, 0, kCodecUnlessCopy, NoneChunkEntry,
     nullptr, nullptr, &kUncompressedIntoRows},
    // PackBits unpacks about as fast as rows are copied: starting workers and
    // holding a window of decoded chunks for them costs more than they gain.
    {{kCompressionPackBits}, kCodecBaseline, nullptr, 1, 0, 0, kCodecUnlessCopy,
     PackBitsChunkEntry, nullptr, nullptr, &kPackBitsIntoRows},
    {{kCompressionCcittRle, kCompressionCcittFax3, kCompressionCcittFax4}, kCodecBaseline,
     CcittBound, 1, 0, 1, kCodecOneThread, CcittChunkEntry, &kCcittChunkState, nullptr},
    {{kCompressionLzw}, kCodecBaseline, nullptr, 0, 0, 0, kCodecAnyWorker, LzwChunkEntry,
     nullptr, nullptr, &kLzwIntoRows},
    {{kCompressionJpeg}, kCodecBaseline, JpegBound, 1, 0, 1, kCodecWithRelease, JpegChunkEntry,
     &kJpegChunkState, nullptr, &kJpegIntoRows},
    {{kCompressionOldJpeg}, kCodecExtendedWithLibrary, OldJpegLibraryBound, 0, 0, 1,
     kCodecWithRelease, OldJpegChunkEntry, &kOldJpegChunkState, CompleteOldJpeg},
    {{kCompressionDeflate, kCompressionAdobeDeflate}, kCodecExtended, nullptr, 0, 0, 0,
     kCodecAnyWorker, DeflateChunkEntry, nullptr, nullptr, &kDeflateIntoRows},
    {{kCompressionZstd}, kCodecExtended, nullptr, 0, 0, 0, kCodecAnyWorker, ZstdChunkEntry,
     nullptr, nullptr},
    {{kCompressionLzma}, kCodecExtended, nullptr, 0, 0, 0, kCodecAnyWorker, LzmaChunkEntry,
     nullptr, nullptr},
    {{kCompressionWebp}, kCodecExtended, nullptr, 0, 0, 0, kCodecAnyWorker, WebpChunkEntry,
     nullptr, nullptr},
    {{kCompressionThunderScan}, kCodecExtended, nullptr, 0, 0, 0, kCodecAnyWorker,
     ThunderScanChunkEntry, nullptr, nullptr},
    {{kCompressionSgiLog, kCompressionSgiLog24}, kCodecExtended, nullptr, 0, 0, 0,
     kCodecAnyWorker, LogLuvChunkEntry, nullptr, nullptr},
};

}  // namespace

const ChunkCodec *FindChunkCodec(int16_t compression) {
  for (const ChunkCodec &codec : kCodecs) {
    for (int16_t number : codec.numbers) {
      if (number == 0) break;
      if (number == compression) return &codec;
    }
  }
  return nullptr;
}

int32_t CodecAdmits(const ChunkCodec *codec, int32_t extendedRead) {
  if (!codec) return 0;
  switch (codec->gate) {
    case kCodecBaseline:
      return 1;
    case kCodecExtended:
      return extendedRead;
    case kCodecExtendedWithLibrary:
      return extendedRead && codec->libraryBound();
  }
  return 0;
}

int32_t CodecAvailable(const ChunkCodec *codec) {
  return codec && (!codec->libraryBound || codec->libraryBound());
}

int32_t CodecDecodesInParallel(const ChunkCodec &codec, int32_t predictor, int32_t planes) {
  switch (codec.workers) {
    case kCodecOneThread:
      return 0;
    case kCodecAnyWorker:
      return 1;
    case kCodecWithRelease:
      return JpegExpandRelease != nullptr;
    case kCodecUnlessCopy:
      return predictor || planes > 1;
  }
  return 0;
}
