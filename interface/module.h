// Module-wide state and the small services every part of the plug-in shares:
// the decoded directory, the error values, progress, the file primitives,
// pixel-store access, byte-order helpers, message boxes and the bound codec
// entry points. One instance of each value lives as long as the module; the
// host calls one export at a time, so nothing here is locked.
#ifndef IXO_MODULE_H
#define IXO_MODULE_H

#include <windows.h>
#include <stdint.h>

#include "ridoru32.h"
#include "codecs/ccitt_contract.h"
#include "codecs/jpeg_contract.h"

// The host's 32-bit file handle; -1 is invalid.
typedef int32_t FileHandle;
const FileHandle kInvalidFile = -1;

// The decoded directory of the current image (reading), or the description of
// the image being written (saving). Cleared by every directory read.
struct TiffDirRecord {
  int32_t width;
  int32_t height;
  int32_t xResolution;
  int32_t yResolution;
  int16_t bitsPerSample;
  int16_t samplesPerPixel;
  int16_t planarConfig;
  int16_t photometric;
  int16_t fillOrder;
  int16_t compression;      // 32773 (PackBits) is held as the bit pattern 0x8005
  int16_t stripCount;
  int16_t rowsPerStrip;
  int16_t bitsPerPixel;
  uint32_t stripByteCountsRef;
  uint32_t stripOffsetsRef;
  int32_t t4Options;
  int32_t hasColorMap;
  int32_t hasStripByteCounts;
  HPALETTE palette;
  int16_t predictor;
  int32_t ccittFlipped;
  uint32_t jpegTablesOffset;
  uint32_t jpegTablesCount;
  int16_t ycbcrSubsamplingH;
  int16_t ycbcrSubsamplingV;
  int16_t sampleFormat;     // 0 when the file does not say (unsigned integers)
  int16_t inkSet;           // 0 when the file does not say (CMYK)
  int16_t extraSamples;     // count of the ExtraSamples entry
  int32_t tileWidth;        // 0 for strips
  int32_t tileLength;
};

// TIFF photometric interpretations the readers tell apart.
const int16_t kPhotoWhiteIsZero = 0;
const int16_t kPhotoBlackIsZero = 1;
const int16_t kPhotoRgb = 2;
const int16_t kPhotoPalette = 3;
const int16_t kPhotoSeparated = 5;
const int16_t kPhotoYCbCr = 6;
const int16_t kPhotoCieLab = 8;
const int16_t kPhotoIccLab = 9;

// TIFF compression codes as the 16-bit field holds them.
const int16_t kCompressionNone = 1;
const int16_t kCompressionCcittRle = 2;
const int16_t kCompressionCcittFax3 = 3;
const int16_t kCompressionCcittFax4 = 4;
const int16_t kCompressionLzw = 5;
const int16_t kCompressionJpeg = 7;
const int16_t kCompressionDeflate = 8;
const int16_t kCompressionAdobeDeflate = (int16_t)32946;
const int16_t kCompressionPackBits = (int16_t)0x8005;
const int16_t kCompressionLzma = (int16_t)34925;
const int16_t kCompressionZstd = (int16_t)50000;
const int16_t kCompressionWebp = (int16_t)50001;
const int16_t kCompressionThunderScan = (int16_t)32809;
const int16_t kCompressionSgiLog = (int16_t)34676;
const int16_t kCompressionSgiLog24 = (int16_t)34677;

extern TiffDirRecord TiffDirInfo;
extern int32_t MotorolaOrder;

// Error values (see ixoGetError / ixoGetErrorCode).
extern int32_t LastError;
extern int32_t ErrorCode;

enum LastErrorCategory {
  kLastErrorNone = 0,
  kLastErrorMemory = 1,
  kLastErrorBadHandle = 2,
  kLastErrorWrite = 3,
  kLastErrorFormat = 4,
  kLastErrorLzwAlpha = 5
};

enum ErrorCodeValue {
  kErrorUnpredictable = 0,
  kErrorRead = 1,
  kErrorWrite = 2,
  kErrorMemory = 3,
  kErrorFileType = 4,
  kErrorSubformat = 5,
  kErrorFileSize = 6,
  kErrorImageType = 7,
  kErrorIllegalFormat = 8,
  kErrorBadSubformatNumber = -13,
  kErrorJpegRead = 16384,
  kErrorJpegWrite = 16385,
  kErrorCcittCompressOpen = 16387
};

void SetLastErrorValue(int32_t value);
// Records both values of a failure at once.
inline void SetFailure(int32_t code, int32_t category) {
  ErrorCode = code;
  LastError = category;
}
// SetFailure for the many steps that give up with 0.
inline int32_t Refuse(int32_t code, int32_t category) {
  SetFailure(code, category);
  return 0;
}

// Progress: the host's callback, the range of the running operation.
extern IxoWaitingCallback WaitingCallback;
extern int32_t ProgressOn;
void ProgressBegin(int32_t first, int32_t last);
int32_t ProgressStep(int32_t current);  // 0: the host asked to stop
void ProgressEnd();

// Ends progress on every exit once it was begun.
class ProgressScope {
 public:
  ProgressScope() = default;
  ProgressScope(const ProgressScope &) = delete;
  ProgressScope &operator=(const ProgressScope &) = delete;
  void Begin(int32_t first, int32_t last) {
    ProgressOn = 1;
    ProgressBegin(first, last);
  }
  ~ProgressScope() {
    if (ProgressOn) ProgressEnd();
  }
};

// File primitives over the host's handles. Every file access of the module
// goes through these three.
int32_t ReadBytes(FileHandle file, void *buffer, int32_t count);   // bytes read, -1 on error
int32_t WriteBytes(FileHandle file, const void *buffer, int32_t count);  // bytes written
int32_t SeekFile(FileHandle file, int32_t distance, int32_t origin);     // new position, -1
// For decoders that take a few bytes at a time: the bytes buffered at the
// current position (read ahead when none are), without moving the position.
// Returns their number (0 at the end of the file, -1 on error) and their
// address in *bytes, valid until the next file call. SkipPeeked then moves
// the position past count of them.
int32_t PeekBytes(FileHandle file, const uint8_t **bytes);
void SkipPeeked(int32_t count);
// ReadBytes for an export that reads one run of bytes and ends (one line of
// a line-by-line host): the bytes come straight from the system, so the call
// costs one read and leaves no read-ahead to be undone by a seek.
int32_t ReadBytesOnce(FileHandle file, void *buffer, int32_t count);
// ReadBytesOnce into the read-ahead block, for an export whose bytes are
// turned into something else before they reach the host (a line of 4-byte
// pixels that the host takes with 3): no block of its own to take and give
// back each call. The address goes to *bytes; the caller may change the
// bytes until the next file call. Returns the bytes read (fewer where the
// file ends), -1 on error or when count is more than the block holds
// (ReadBytesOnce into a buffer of the caller's then serves).
int32_t TakeBytesOnce(FileHandle file, int32_t count, uint8_t **bytes);
// For a decoder that converts bytes where they lie and hands them on: count
// bytes at the current position, in the read-ahead block, whose address goes
// to *bytes; the position moves past them. The caller may change them until
// the next file call; they are never given out again. Returns count, fewer
// where the file ends, -1 on error or when count is more than the block holds
// (ReadBytes then serves).
int32_t TakeBytes(FileHandle file, int32_t count, uint8_t **bytes);
// For an encoder that builds its bytes where they are gathered for writing:
// room for count bytes at the current position in the write-gather block,
// whose address goes to *bytes; the caller fills all of them before its next
// file call, and they then count as written. Returns count, or -1 when the
// block cannot give that room (WriteBytes then serves).
int32_t GatherBytes(FileHandle file, int32_t count, uint8_t **bytes);
// Size of the file in bytes (the position stays where it was), -1 on error.
int32_t FileSize(FileHandle file);
// A read-only view of count bytes of the file from position start, for a
// decoder that takes a whole chunk at once: its bytes come from the system's
// cache of the file, without a copy into a block of the chunk's size. Map
// gives their address, or null when the system does not map the file (a
// pipe, a handle opened for writing only, an empty range); the caller then
// reads them. Gathered writes of the file reach it first; the position
// stays where it was. The view lasts until Release or the owner's end, and
// must not outlive the host's handle.
class FileView {
 public:
  FileView() = default;
  FileView(const FileView &) = delete;
  FileView &operator=(const FileView &) = delete;
  ~FileView() { Release(); }
  const uint8_t *Map(FileHandle file, int64_t start, int32_t count);
  void Release();

 private:
  HANDLE mapping_ = nullptr;
  void *view_ = nullptr;
};
// The primitives buffer: reads come from a read-ahead block, and writes are
// gathered and reach the system when the block fills, on a seek, on a read
// of the same file or at FlushIo. A gathered write that fails when it reaches
// the system sets LastError 3 and WriteFailed; an operation that writes calls
// FinishWrites() before it reports success and fails when it returns 0.
extern int32_t WriteFailed;
int32_t FinishWrites();
// Brings buffered bytes to the system and leaves the system's file position
// where the module's logical position is. IoScope calls it at the end of every
// export that touches a file, so the host finds the position the operation
// left.
void FlushIo();
class IoScope {
 public:
  IoScope() = default;
  IoScope(const IoScope &) = delete;
  IoScope &operator=(const IoScope &) = delete;
  ~IoScope() { FlushIo(); }
};

// PixelStore access.
uint8_t *LockPixelStore(const PixelStore *store);
int32_t UnlockPixelStore(const PixelStore *store);
int32_t PixelStoreSize(const PixelStore *store);
inline FileHandle PixelStoreFile(const PixelStore *store) {
  return (FileHandle)(intptr_t)store->location;
}

// Byte order.
void SwapShorts(void *buffer, uint16_t n);
void SwapLongs(void *buffer, uint32_t n);
// One unsigned value of size bytes (at most 8) as a file stores it: most
// significant byte first when bigEndian. Inline, as the sample unpackers
// call it for every sample.
inline uint64_t LoadOrdered(const uint8_t *bytes, int32_t size, int32_t bigEndian) {
  uint64_t value = 0;
  if (bigEndian) {
    for (int32_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
  } else {
    for (int32_t i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  }
  return value;
}

// Message boxes with the module's string resources.
extern HINSTANCE ModuleInstance;
extern char CaptionText[80];
int32_t ShowMessage(uint32_t style, uint32_t stringId);
int32_t ShowWarning(uint32_t stringId);

// Codec libraries and their entry points, bound by name at load.
extern HMODULE JpegLibrary;
extern HMODULE CcittLibrary;
struct JpegEntryPoints {
  KovJpegCompressEntry compressBuffer;
  KovJpegCompressEntry compressOpen;
  KovJpegCompressEntry compressData;
  KovJpegCompressEntry compressClose;
  KovJpegCompressEntry compressTables;
  KovJpegExpandEntry expandReadHeader;
  KovJpegExpandEntry expandOpen;
  KovJpegExpandEntry expandData;
  KovJpegExpandEntry expandClose;
};
struct CcittEntryPoints {
  KovCcittEntry initTable;
  KovCcittEntry compressBuffer;
  KovCcittEntry compressOpen;
  KovCcittEntry compressData;
  KovCcittEntry compressClose;
  KovCcittEntry expandBuffer;
  KovCcittEntry expandOpen;
  KovCcittEntry expandData;
  KovCcittEntry expandClose;
};
extern JpegEntryPoints JpegEntries;
extern CcittEntryPoints CcittEntries;
// Bound only from a JPEG library that keeps a decoder per thread (ours):
// with it, JPEG chunks may be expanded on several threads at once.
extern KovJpegReleaseEntry JpegExpandRelease;
// Likewise for compressing: with it, JPEG strips may be compressed on
// several threads at once.
extern KovJpegReleaseEntry JpegCompressRelease;
// Bound only from a JPEG library that hands samples as coded (ours): without
// it old-style JPEG, whose colour the module converts, is not read.
extern KovJpegExpandEntry JpegExpandRawOpen;
// Bound only from a fax library that says its calls on different records
// may run at once (ours): without it, fax strips are coded on one thread.
extern KovCcittReentrantEntry CcittReentrant;
int32_t BindCodecLibraries();
// 1 when every entry point of that library is bound; operations check before
// they call through them.
int32_t CcittBound();
int32_t JpegBound();

// Checked size arithmetic for values that come from files: each returns 0 and
// leaves *out alone when the result would not fit.
int32_t CheckedMul32(int64_t a, int64_t b, int32_t *out);
int32_t CheckedAdd32(int64_t a, int64_t b, int32_t *out);

#endif
