#include "fuzz_driver.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "interface/module.h"
#include "reader/chunks/chunk_reader.h"
#include "reader/chunks/strip_lookup.h"
#include "reader/directory.h"
#include "reader/layouts/picture.h"
#include "ridoru32.h"

namespace {

// Neither an ErrorCode nor a LastError the module uses: a failure that still
// shows it has reported nothing.
const int32_t kUntouched = 0x5EED;

// The offsets a host gives for a packed DIB: past a BITMAPINFOHEADER, past
// one with a 256-entry colour table.
const int16_t kDibOffset = 40;
const int16_t kPaletteDibOffset = 1064;
const int16_t kAlphaOffset = 12;
// An embedded TIFF starts this far into its file, and junk follows it.
const int32_t kEmbedBase = 37;
const size_t kEmbedTail = 61;

struct Run {
  const FuzzOptions &options;
  std::vector<FuzzViolation> *out;
  int64_t fileSize;

  void Violate(const std::string &path, const std::string &what) {
    out->push_back(FuzzViolation{path, what});
  }
};

void Arm() {
  ErrorCode = kUntouched;
  LastError = kUntouched;
}

bool Reported() { return ErrorCode != kUntouched || LastError != kUntouched; }

bool WriteFile(const std::string &path, const uint8_t *bytes, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  return done == size;
}

// The host answers every progress call with "go on", or, when asked to, with
// "stop" from the first call after the begin call on. The end call is always
// the last one, so a stop answered with a later call following it was
// answered to a step.
int32_t progressCalls;
int32_t stopAsked;
int32_t stopAnsweredAt;
int32_t WINAPI Progress(int32_t first, int32_t last, int32_t current) {
  ++progressCalls;
  if (stopAsked && progressCalls >= 2) {
    if (!stopAnsweredAt) stopAnsweredAt = progressCalls;
    return 1;
  }
  return 0;
}
void InstallProgress(int32_t stop) {
  progressCalls = 0;
  stopAsked = stop;
  stopAnsweredAt = 0;
  ixoSetWaitingCallback(Progress);
}
bool StopWasHeeded() { return !(stopAnsweredAt && progressCalls > stopAnsweredAt); }

void DropPalette(ImageInfo &info) {
  if (info.palette) DeleteObject(info.palette);
  info.palette = nullptr;
}

// The fixed values and the row size of a filled record.
void CheckInfo(Run &run, const std::string &path, const ImageInfo &info) {
  if (info.presetA != -1 || info.presetB != -1 || info.formatNumber != 6 || info.presetC != 1) {
    run.Violate(path, "fixed ImageInfo values not set");
  }
  if (info.lineBytes < 0 || info.lineBytes % 4 != 0) {
    run.Violate(path, "lineBytes " + std::to_string(info.lineBytes) + " not a row size");
  }
  if (info.lineBytes > 0) {
    int64_t expected = ((int64_t)info.bitCount * info.width + 31) / 32 * 4;
    if (expected != info.lineBytes) {
      run.Violate(path, "lineBytes " + std::to_string(info.lineBytes) + " for " +
                            std::to_string(info.bitCount) + " bits x " +
                            std::to_string(info.width));
    }
  }
}

// One header export's result against its documented values.
void CheckHeader(Run &run, const std::string &path, int32_t result, const ImageInfo &info,
                 bool mayBe3, bool refusesLzw) {
  if (result != 0 && result != 1 && !(mayBe3 && result == 3)) {
    run.Violate(path, "result " + std::to_string(result));
  }
  if (result == 0) {
    bool silentLzw = refusesLzw && TiffDirInfo.compression == kCompressionLzw;
    if (!silentLzw && !Reported()) run.Violate(path, "failure without ErrorCode or LastError");
    return;
  }
  CheckInfo(run, path, info);
  // The bit count is the 16-bit product of the two fields.
  int16_t bits = (int16_t)(TiffDirInfo.samplesPerPixel * TiffDirInfo.bitsPerSample);
  // 3 says colour and alpha: RGBA, not the 32 bits of CMYK; with extended
  // reading 16-bit RGBA as well, which reads into the same layout.
  bool rgba64 = ExtendedRead && TiffDirInfo.bitsPerSample == 16 && TiffDirInfo.samplesPerPixel == 4 &&
                TiffDirInfo.sampleFormat <= 1;
  bool rgba = info.bitCount == 24 && (bits == 32 || rgba64) && TiffDirInfo.photometric == 2;
  if (mayBe3 && (result == 3) != rgba) {
    run.Violate(path, "result 3 does not match a 32-bit image");
  }
}

// ---------------------------------------------------------------- stores

// A store of exactly bytes bytes of the given kind: a movable block, a plain
// allocation (new[] of that size, so the sanitizer sees past its end) or a
// fresh file.
struct Store {
  PixelStore store = PixelStore();
  HGLOBAL block = nullptr;
  uint8_t *plain = nullptr;
  int fd = -1;

  Store(int16_t kind, int64_t bytes, const std::string &filePath) {
    store.size = (int32_t)bytes;
    store.kind = kind;
    if (kind == kStoreMemoryHandle) {
      block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)bytes);
      store.location = (uintptr_t)block;
    } else if (kind == kStoreFile) {
      fd = open(filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      store.location = (uintptr_t)fd;
    } else {
      plain = new uint8_t[(size_t)bytes];
      memset(plain, 0, (size_t)bytes);
      store.location = (uintptr_t)plain;
    }
  }
  ~Store() {
    if (block) GlobalFree(block);
    delete[] plain;
    if (fd >= 0) close(fd);
  }
  bool Usable() const {
    return store.kind == kStoreMemoryHandle ? block != nullptr
           : store.kind == kStoreFile       ? fd >= 0
                                            : true;
  }
  // A movable block left locked by the read.
  bool LeftLocked() const {
    if (!block) return false;
    GlobalLock(block);
    return GlobalUnlock(block) != 0;
  }
};

// The bytes of one DIB of the record's rows: lineBytes x height, or -1.
int64_t DibBytes(const ImageInfo &info) {
  if (info.lineBytes <= 0 || info.height <= 0) return -1;
  return (int64_t)info.lineBytes * info.height;
}

int64_t AlphaBytes(const ImageInfo &info) {
  if (info.width <= 0 || info.height <= 0) return -1;
  return ((int64_t)8 * info.width + 31) / 32 * 4 * info.height;
}

const char *KindName(int16_t kind) {
  return kind == kStoreMemoryHandle ? "handle" : kind == kStoreFile ? "file" : "address";
}

enum PixelExport { kReadImg, kReadDIBImg, kReadDIBImgExt, kReadWithAlpha };

struct PixelCall {
  PixelExport which;
  int16_t kind;
  int16_t offset;        // ignored by ixoReadImg
  int64_t dibBytes;      // the host's DIB: -1 for what the header says
  int32_t stop;          // progress answer "stop" from this step on, 0 never
  uint32_t dataEnd;      // ixoReadDIBImgExt only
};

// One pixel export into a store sized as the host would size it; a DIB too
// large to allocate is offered as a small store of truthful size, which the
// read has to refuse.
void PixelRead(Run &run, int32_t fd, const ImageInfo &info, const PixelCall &call,
               int32_t base) {
  int64_t dib = call.dibBytes >= 0 ? call.dibBytes : DibBytes(info);
  bool undersized = dib < 0 || dib > run.options.maxStoreBytes;
  if (undersized && call.kind == kStoreFile) return;  // a file store has no size to refuse
  int16_t offset = call.which == kReadImg ? 0 : call.offset;
  int64_t bytes = undersized ? 64 : dib + (offset > 0 ? offset : 0);
  Store store(call.kind, bytes, run.options.scratch + "/store.bin");
  if (!store.Usable()) return;
  std::string path;
  int32_t result = 0;
  Store *alpha = nullptr;
  InstallProgress(call.stop);
  Arm();
  switch (call.which) {
    case kReadImg:
      path = "ixoReadImg";
      result = ixoReadImg(fd, &store.store);
      break;
    case kReadDIBImg:
      path = "ixoReadDIBImg";
      result = ixoReadDIBImg(fd, &store.store, offset);
      break;
    case kReadDIBImgExt:
      path = "ixoReadDIBImgExt";
      result = ixoReadDIBImgExt(fd, &store.store, offset, base, (int32_t)call.dataEnd);
      break;
    case kReadWithAlpha: {
      path = "ixoReadImageWithAlpha";
      int64_t plane = AlphaBytes(info);
      bool small = plane < 0 || plane > run.options.maxStoreBytes;
      alpha = new Store(kStoreMemoryHandle, small ? 16 : plane + kAlphaOffset, "");
      if (!alpha->Usable()) break;
      Arm();
      result = ixoReadImageWithAlpha(fd, &store.store, offset, &alpha->store, kAlphaOffset);
      // Only a 32-bit image fills the plane.
      bool fills = (int16_t)(TiffDirInfo.samplesPerPixel * TiffDirInfo.bitsPerSample) == 32;
      if (small && fills && result != 0) {
        run.Violate(path, "filled an alpha plane too small for the image");
      }
      break;
    }
  }
  path += std::string(" into a ") + KindName(call.kind) + " store" +
          (call.stop ? " stopped by the host" : "");
  if (result != 0 && result != 1) run.Violate(path, "result " + std::to_string(result));
  if (result == 0 && TiffDirInfo.compression != kCompressionLzw && !Reported()) {
    run.Violate(path, "failure without ErrorCode or LastError");
  }
  if (undersized && result != 0) run.Violate(path, "accepted a store too small for the image");
  if (offset < 0 && call.which != kReadImg && result != 0) {
    run.Violate(path, "accepted a negative offset");
  }
  if (result == 1 && !StopWasHeeded()) run.Violate(path, "succeeded after the host asked to stop");
  if (store.LeftLocked() || (alpha && alpha->LeftLocked())) run.Violate(path, "store left locked");
  if (ProgressOn) run.Violate(path, "progress left running");
  delete alpha;
}

// ---------------------------------------------------------------- paths

// The header check's documented failures: fewer than 8 bytes gives
// ErrorCode 1; a byte order other than "II" or "MM" ErrorCode 1 and
// LastError 4.
void CheckHeaderFailure(Run &run, const std::string &path, const uint8_t *bytes, size_t size) {
  bool order = size >= 2 && ((bytes[0] == 'I' && bytes[1] == 'I') ||
                             (bytes[0] == 'M' && bytes[1] == 'M'));
  if (size < 8 && ErrorCode != kErrorRead) {
    run.Violate(path, "a file of " + std::to_string(size) + " bytes gave ErrorCode " +
                          std::to_string(ErrorCode));
  }
  if (size >= 8 && !order && (ErrorCode != kErrorRead || LastError != kLastErrorFormat)) {
    run.Violate(path, "a file without byte order gave ErrorCode " + std::to_string(ErrorCode) +
                          ", LastError " + std::to_string(LastError));
  }
}

void HeaderChecks(Run &run, int32_t fd, const uint8_t *bytes, size_t size) {
  bool order = size >= 2 && ((bytes[0] == 'I' && bytes[1] == 'I') ||
                             (bytes[0] == 'M' && bytes[1] == 'M'));
  if (size >= 8 && order) return;
  ImageInfo info = ImageInfo();
  Arm();
  if (ixoReadHeader(fd, &info, 0) != 0) run.Violate("ixoReadHeader", "read a file without header");
  CheckHeaderFailure(run, "ixoReadHeader", bytes, size);
  Arm();
  if (ixoGetImgCount(fd) != 0) run.Violate("ixoGetImgCount", "counted a file without header");
  CheckHeaderFailure(run, "ixoGetImgCount", bytes, size);
}

void HeaderPaths(Run &run, const std::string &file, int32_t fd) {
  Arm();
  int32_t correct = ixoIsCorrectHeader(file.c_str());
  const std::string check = "ixoIsCorrectHeader";
  if (correct != 0 && correct != 1) run.Violate(check, "result " + std::to_string(correct));
  if (correct == 0 && !Reported()) run.Violate(check, "failure without error values");

  Arm();
  HPALETTE palette = ixoReadPalette(fd);
  if (palette) DeleteObject(palette);
  else if (!Reported()) run.Violate("ixoReadPalette", "null without error values");
}

void LinePaths(Run &run, int32_t fd) {
  ImageInfo info = ImageInfo();
  Arm();
  if (ixoReadHeader(fd, &info, 0) == 0) return;
  int32_t compressed = ixoIsCompress();
  if (compressed != 0 && compressed != 1) {
    run.Violate("ixoIsCompress", "result " + std::to_string(compressed));
  }
  // Lines serve the uncompressed chunky strips of the baseline; what only
  // the chunk reader takes (tiles, predictors, BigTIFF, ...) is no line image.
  bool readable = TiffDirInfo.compression == kCompressionNone && TiffDirInfo.planarConfig != 2 &&
                  !UsesChunkReader(TiffDirInfo);
  if (info.lineBytes <= 0 || info.lineBytes > run.options.maxStoreBytes) return;
  // The host's line buffer: exactly one DIB line.
  std::vector<uint8_t> line((size_t)info.lineBytes);
  const int32_t skips[] = {0, 1, -1, 3, 1000000, INT32_MIN, INT32_MAX, -5};
  int32_t lines = std::min<int32_t>(info.height, 40);
  for (int32_t i = 0; i < lines + 8; ++i) {
    if (i == 0 || i >= lines) {
      int32_t count = i == 0 ? 0 : skips[i - lines];
      Arm();
      int32_t skipped = ixoSkipDIBImgLine(fd, count);
      if (skipped != (readable ? 1 : 0)) {
        run.Violate("ixoSkipDIBImgLine", "result " + std::to_string(skipped) + " for count " +
                                             std::to_string(count));
      }
      if (!readable) return;
    }
    Arm();
    int32_t got = ixoReadCurDIBImgLine(fd, line.data());
    if (got != 0 && got != 1) run.Violate("ixoReadCurDIBImgLine", "result " + std::to_string(got));
    if (got == 0 && !Reported()) {
      run.Violate("ixoReadCurDIBImgLine", "failure without error values");
    }
  }
}

void AlphaPath(Run &run, int32_t fd) {
  ImageInfo info = ImageInfo();
  Arm();
  if (ixoReadHeader(fd, &info, 0) == 0) return;
  int64_t plane = AlphaBytes(info);
  bool small = plane < 0 || plane > run.options.maxStoreBytes;
  Store alpha(kStoreAddress, small ? 16 : plane + kAlphaOffset, "");
  InstallProgress(0);
  Arm();
  int32_t result = ixoReadAlpha(fd, &alpha.store, kAlphaOffset);
  if (result != 0 && result != 1) run.Violate("ixoReadAlpha", "result " + std::to_string(result));
  if (result == 0 && !Reported()) run.Violate("ixoReadAlpha", "failure without error values");
  bool fills = (int16_t)(TiffDirInfo.samplesPerPixel * TiffDirInfo.bitsPerSample) == 32;
  if (small && fills && result != 0) {
    run.Violate("ixoReadAlpha", "filled a plane too small for the image");
  }
  if (ProgressOn) run.Violate("ixoReadAlpha", "progress left running");
  Arm();
  if (ixoReadAlpha(fd, nullptr, 0) != 0) run.Violate("ixoReadAlpha", "no store accepted");
}

// The pixel exports after ixoReadHeader, each after a fresh header read as a
// host makes it.
void FirstImagePaths(Run &run, int32_t fd) {
  ImageInfo info = ImageInfo();
  Arm();
  int32_t header = ixoReadHeader(fd, &info, 1);
  CheckHeader(run, "ixoReadHeader", header, info, true, true);
  DropPalette(info);
  if (header == 0) return;
  std::vector<PixelCall> calls = {
      {kReadImg, kStoreAddress, 0, -1, 0, 0},
      {kReadDIBImg, kStoreMemoryHandle, kDibOffset, -1, 0, 0},
      {kReadDIBImg, kStoreAddress, kPaletteDibOffset, -1, 0, 0},
      {kReadDIBImg, kStoreFile, kDibOffset, -1, 0, 0},
      {kReadDIBImg, kStoreFile, kDibOffset, -1, 1, 0},
      {kReadWithAlpha, kStoreAddress, kDibOffset, -1, 0, 0},
      {kReadWithAlpha, kStoreMemoryHandle, 0, -1, 0, 0},
      {kReadWithAlpha, kStoreFile, kDibOffset, -1, 0, 0},
      // The largest offset a 16-bit field holds, and a negative one (its
      // store holds just the rows, which is all the read may touch).
      {kReadDIBImg, kStoreAddress, 32767, -1, 0, 0},
      {kReadDIBImg, kStoreMemoryHandle, -8, -1, 0, 0},
      // One byte short of what the header says.
      {kReadDIBImg, kStoreMemoryHandle, 0, DibBytes(info) > 0 ? DibBytes(info) - 1 : 0, 0, 0},
  };
  if (header == 3 && info.width > 0 && info.height > 0) {
    // The 32-bit layout a host may give an RGBA image: 4-byte rows.
    int64_t wide = (int64_t)4 * info.width * info.height;
    calls.push_back({kReadDIBImg, kStoreAddress, kDibOffset, wide, 0, 0});
    calls.push_back({kReadWithAlpha, kStoreMemoryHandle, kDibOffset, wide, 0, 0});
  }
  for (const PixelCall &call : calls) {
    ImageInfo again = ImageInfo();
    if (ixoReadHeader(fd, &again, 0) == 0) {
      run.Violate("ixoReadHeader", "a second read of the same file failed");
      return;
    }
    PixelRead(run, fd, again, call, 0);
  }
  LinePaths(run, fd);
  AlphaPath(run, fd);
}

// The streaming decoder's rows: in order, within the image, each readable
// for its full packed size.
struct RowCheck {
  int32_t next;
  int32_t width;
  int32_t height;
  int32_t rowBytes;
  uint32_t sum;
  bool outOfOrder;
};

int32_t __cdecl TakeRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  RowCheck &check = *reinterpret_cast<RowCheck *>(value);
  if (check.next == 0) {
    // The directory is read by the time the first row comes.
    check.width = TiffDirInfo.width;
    check.height = TiffDirInfo.height;
    // The host's row: 24 bits for CMYK, the grey alone of grey with an
    // extra sample.
    check.rowBytes = DecodedRowBytes(TiffDirInfo.width, HostBitsPerPixel(TiffDirInfo));
  }
  if (index != check.next || zero != 0 || index >= check.height) check.outOfOrder = true;
  ++check.next;
  for (int32_t i = 0; i < check.rowBytes; ++i) check.sum += row[i];
  return 0;
}

void StreamPaths(Run &run, int32_t fd, int32_t base) {
  RowCheck check = RowCheck();
  Arm();
  int32_t result = ixoDecodeImg(fd, base, 0, TakeRow, (intptr_t)&check, 0);
  if (result != 0 && result != 1) run.Violate("ixoDecodeImg", "result " + std::to_string(result));
  if (check.outOfOrder) run.Violate("ixoDecodeImg", "rows out of order or past the height");
  if (ixoDecodeImg(fd, 0, 0, nullptr, 0, 0) != 0) {
    run.Violate("ixoDecodeImg", "no row function accepted");
  }
}

// The same image inside a larger file, through the exports that take a base.
void EmbeddedPaths(Run &run, const uint8_t *bytes, size_t size) {
  std::vector<uint8_t> embedded((size_t)kEmbedBase + size + kEmbedTail, 0xA5);
  memset(embedded.data(), 0x5A, (size_t)kEmbedBase);
  if (size) memcpy(embedded.data() + kEmbedBase, bytes, size);
  std::string path = run.options.scratch + "/embedded.tif";
  if (!WriteFile(path, embedded.data(), embedded.size())) return;
  int32_t fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  const uint32_t ends[] = {(uint32_t)size, 0, 0xFFFFFFFFu};
  for (size_t i = 0; i < sizeof ends / sizeof ends[0]; ++i) {
    ImageInfo info = ImageInfo();
    Arm();
    int32_t header = ixoReadHeaderExt(fd, &info, i == 0, kEmbedBase);
    if (i == 0) CheckHeader(run, "ixoReadHeaderExt", header, info, false, false);
    DropPalette(info);
    if (header == 0) break;
    int16_t kind = i % 2 ? kStoreAddress : kStoreMemoryHandle;
    PixelRead(run, fd, info, {kReadDIBImgExt, kind, kDibOffset, -1, 0, ends[i]}, kEmbedBase);
    if (i == 0) {
      ixoReadHeaderExt(fd, &info, 0, kEmbedBase);
      PixelRead(run, fd, info, {kReadDIBImgExt, kStoreFile, kDibOffset, -1, 0, ends[i]},
                kEmbedBase);
    }
  }
  // Bases no file position reaches.
  for (int32_t base : {-1, INT32_MAX, INT32_MIN}) {
    ImageInfo info = ImageInfo();
    Arm();
    if (ixoReadHeaderExt(fd, &info, 1, base) != 0) {
      run.Violate("ixoReadHeaderExt", "read a header at base " + std::to_string(base));
    }
    DropPalette(info);
  }
  close(fd);
}

void PagePaths(Run &run, int32_t fd) {
  Arm();
  int32_t pages = ixoGetImgCount(fd);
  if (pages < 0 || pages > run.fileSize / 6 + 1) {
    run.Violate("ixoGetImgCount", std::to_string(pages) + " pages in " +
                                      std::to_string(run.fileSize) + " bytes");
    return;
  }
  // A chain that breaks at its first directory counts 0 without a reason;
  // only a header that cannot be read or has no byte order gives one.
  if (pages == 0 && run.fileSize < 8 && !Reported()) {
    run.Violate("ixoGetImgCount", "0 pages of a file without a header, without error values");
  }
  std::set<int32_t> asked = {0, 1, pages - 1, pages, pages + 1, -1, INT32_MIN};
  for (int32_t page : asked) {
    ImageInfo info = ImageInfo();
    Arm();
    int32_t header = ixoReadHeaderM(fd, &info, 1, page);
    std::string path = "ixoReadHeaderM page " + std::to_string(page);
    if (page < 0 || page >= pages) {
      if (header != 0) run.Violate(path, "a page that does not exist was read");
      DropPalette(info);
      continue;
    }
    CheckHeader(run, path, header, info, true, true);
    DropPalette(info);
    if (header == 0 || page == 0) continue;
    PixelRead(run, fd, info, {kReadDIBImg, kStoreMemoryHandle, kDibOffset, -1, 0, 0}, 0);
    ixoReadHeaderM(fd, &info, 0, page);
    PixelRead(run, fd, info, {kReadImg, kStoreFile, 0, -1, 0, 0}, 0);
  }
}

// A page appended to a copy of the file, then the chain counted again.
void AppendPath(Run &run, const uint8_t *bytes, size_t size) {
  std::string path = run.options.scratch + "/append.tif";
  if (!WriteFile(path, bytes, size)) return;
  int32_t fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  const int32_t width = 5, height = 3, lineBytes = 8;
  ImageInfo info = ImageInfo();
  info.type = kImageGrey8;
  info.width = width;
  info.height = height;
  info.lineBytes = lineBytes;
  info.bitCount = 8;
  info.xResolution = 72;
  info.yResolution = 72;
  Arm();
  int32_t saved = ixoSaveHeaderM(fd, &info, 0, 0);
  if (saved != 0 && saved != 1) run.Violate("ixoSaveHeaderM", "result " + std::to_string(saved));
  if (saved == 0 && !Reported()) run.Violate("ixoSaveHeaderM", "failure without error values");
  if (saved == 1) {
    // The link may have gone anywhere a damaged chain led; only the return
    // of every call is asked for.
    Store dib(kStoreMemoryHandle, lineBytes * height, "");
    if (dib.Usable()) {
      Arm();
      int32_t written = ixoSaveImg(fd, &dib.store);
      if (written != 0 && written != 1) {
        run.Violate("ixoSaveImg", "result " + std::to_string(written));
      }
      ixoGetImgCount(fd);
    }
  }
  close(fd);
}

}  // namespace

void DriveAllPaths(const uint8_t *bytes, size_t size, const FuzzOptions &options,
                   std::vector<FuzzViolation> *out) {
  Run run{options, out, (int64_t)size};
  std::string file = options.scratch + "/input.tif";
  if (!WriteFile(file, bytes, size)) {
    run.Violate("setup", "cannot write " + file);
    return;
  }
  int32_t fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  HeaderPaths(run, file, fd);
  HeaderChecks(run, fd, bytes, size);
  FirstImagePaths(run, fd);
  PagePaths(run, fd);
  StreamPaths(run, fd, 0);
  // The directory is read at 0 whatever the base; the strips move by it.
  StreamPaths(run, fd, 3);
  StreamPaths(run, fd, -1);
  close(fd);
  EmbeddedPaths(run, bytes, size);
  if (options.appendPage) AppendPath(run, bytes, size);
  ixoSetWaitingCallback(nullptr);
}
