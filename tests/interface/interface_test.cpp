// Module state and shared services: the buffered file primitives against a
// plain model of the file, progress, swaps, pixel stores, the capability
// record and the binding of the codec libraries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "interface/module.h"
#include "interface/row_swaps.h"

namespace {

// A scratch file that goes away with the test.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    char name[] = "/tmp/ixo-io-XXXXXX";
    fd = mkstemp(name);
    path = name;
  }
  ~TempFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  std::string Contents() const {
    std::string out;
    int in = open(path.c_str(), O_RDONLY);
    char buffer[65536];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    close(in);
    return out;
  }
};

// Random reads, writes and seeks through the primitives must see exactly what
// the same operations on an in-memory copy see, and after FlushIo the file and
// the system position must agree with the copy.
TEST(FilePrimitives, MatchAPlainModelUnderRandomUse) {
  TempFile file;
  std::mt19937 random(7);
  std::string model(300000, '\0');
  for (auto &c : model) c = (char)random();
  ASSERT_EQ(write(file.fd, model.data(), model.size()), (ssize_t)model.size());
  lseek(file.fd, 0, SEEK_SET);
  int64_t position = 0;
  std::vector<uint8_t> buffer;
  for (int step = 0; step < 4000; ++step) {
    int action = (int)(random() % 10);
    int32_t count = (int32_t)(random() % (step % 50 == 0 ? 200000 : 700));
    if (action < 5) {
      buffer.assign((size_t)count, 0);
      // Every third read as a one-read export makes it, amid buffered bytes
      // and gathered writes.
      int32_t got = step % 3 == 0 ? ReadBytesOnce(file.fd, buffer.data(), count)
                                  : ReadBytes(file.fd, buffer.data(), count);
      int64_t expect = std::min<int64_t>(count, (int64_t)model.size() - position);
      ASSERT_EQ(got, expect) << "step " << step;
      ASSERT_EQ(0, memcmp(buffer.data(), model.data() + position, (size_t)got)) << "step " << step;
      position += got;
    } else if (action < 7) {
      buffer.resize((size_t)count);
      for (auto &b : buffer) b = (uint8_t)random();
      ASSERT_EQ(WriteBytes(file.fd, buffer.data(), count), count);
      if (position + count > (int64_t)model.size()) model.resize((size_t)(position + count));
      memcpy(&model[(size_t)position], buffer.data(), (size_t)count);
      position += count;
    } else if (action < 9) {
      int32_t target = (int32_t)(random() % model.size());
      int32_t origin = (int32_t)(random() % 2);
      int32_t distance = origin == 0 ? target : (int32_t)(target - position);
      ASSERT_EQ(SeekFile(file.fd, distance, origin), target) << "step " << step;
      position = target;
    } else if (step % 2) {
      // A decoder's look at the buffered bytes, then a skip over some.
      const uint8_t *bytes = nullptr;
      int32_t got = PeekBytes(file.fd, &bytes);
      if (position >= (int64_t)model.size()) {
        ASSERT_EQ(got, 0) << "step " << step;
        continue;
      }
      ASSERT_GT(got, 0) << "step " << step;
      ASSERT_LE(position + got, (int64_t)model.size());
      ASSERT_EQ(0, memcmp(bytes, model.data() + position, (size_t)got)) << "step " << step;
      int32_t skip = (int32_t)(random() % (got + 1));
      SkipPeeked(skip);
      position += skip;
    } else {
      FlushIo();
      ASSERT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
    }
  }
  ASSERT_EQ(FinishWrites(), 1);
  FlushIo();
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
  EXPECT_EQ(file.Contents(), model);
  EXPECT_EQ(FileSize(file.fd), (int32_t)model.size());
  FlushIo();
}

// A decoder converts taken bytes where they lie: whatever it writes there,
// reads and seeks before and after (back over taken bytes too) see the file's
// own bytes, and a take at the end of the file gives what is left.
TEST(FilePrimitives, TakenBytesChangedByTheCallerAreNeverGivenOutAgain) {
  FlushIo();
  TempFile file;
  std::mt19937 random(11);
  std::string model(600000, '\0');
  for (auto &c : model) c = (char)random();
  ASSERT_EQ(write(file.fd, model.data(), model.size()), (ssize_t)model.size());
  lseek(file.fd, 0, SEEK_SET);
  int64_t position = 0;
  std::vector<uint8_t> buffer;
  for (int step = 0; step < 3000; ++step) {
    int action = (int)(random() % 8);
    int32_t count = (int32_t)(random() % (step % 40 == 0 ? 300000 : 30000));
    int64_t left = (int64_t)model.size() - position;
    if (action < 4) {
      uint8_t *bytes = nullptr;
      int32_t got = TakeBytes(file.fd, count, &bytes);
      if (count > 256 * 1024) {
        // More than the block holds: refused, the position unchanged.
        ASSERT_EQ(got, -1) << "step " << step;
        continue;
      }
      ASSERT_EQ(got, std::min<int64_t>(count, left)) << "step " << step;
      ASSERT_EQ(0, memcmp(bytes, model.data() + position, (size_t)got)) << "step " << step;
      for (int32_t i = 0; i < got; ++i) bytes[i] = (uint8_t)~bytes[i];
      position += got;
    } else if (action < 6) {
      buffer.assign((size_t)count, 0);
      int32_t got = ReadBytes(file.fd, buffer.data(), count);
      ASSERT_EQ(got, std::min<int64_t>(count, left)) << "step " << step;
      ASSERT_EQ(0, memcmp(buffer.data(), model.data() + position, (size_t)got)) << "step " << step;
      position += got;
    } else if (action < 7) {
      // Mostly a short way back, over what was just taken.
      int64_t back = std::min<int64_t>(position, (int64_t)(random() % 40000));
      int32_t target = step % 5 ? (int32_t)(position - back) : (int32_t)(random() % model.size());
      ASSERT_EQ(SeekFile(file.fd, target, FILE_BEGIN), target) << "step " << step;
      position = target;
    } else {
      FlushIo();
      ASSERT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
    }
  }
  FlushIo();
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
  EXPECT_EQ(file.Contents(), model);
}

// An encoder fills room in the write-gather block amid plain writes, reads and
// seeks: the file must end up as the same operations on a copy give it.
TEST(FilePrimitives, GatheredRoomIsWrittenWhereItWasTaken) {
  FlushIo();
  TempFile file;
  std::mt19937 random(5);
  std::string model;
  int64_t position = 0;
  std::vector<uint8_t> buffer;
  for (int step = 0; step < 2000; ++step) {
    int action = (int)(random() % 8);
    int32_t count = (int32_t)(random() % (step % 30 == 0 ? 1200000 : 20000));
    if (action < 4) {
      uint8_t *room = nullptr;
      int32_t got = GatherBytes(file.fd, count, &room);
      if (count > 1024 * 1024) {
        ASSERT_EQ(got, -1) << "step " << step;
        continue;
      }
      ASSERT_EQ(got, count) << "step " << step;
      buffer.resize((size_t)count);
      for (auto &b : buffer) b = (uint8_t)random();
      memcpy(room, buffer.data(), (size_t)count);
    } else if (action < 6) {
      buffer.resize((size_t)count);
      for (auto &b : buffer) b = (uint8_t)random();
      ASSERT_EQ(WriteBytes(file.fd, buffer.data(), count), count);
    } else if (action < 7) {
      buffer.assign((size_t)count, 0);
      int32_t got = ReadBytes(file.fd, buffer.data(), count);
      int64_t expect = std::min<int64_t>(count, (int64_t)model.size() - position);
      ASSERT_EQ(got, expect) << "step " << step;
      ASSERT_EQ(0, memcmp(buffer.data(), model.data() + position, (size_t)got)) << "step " << step;
      position += got;
      continue;
    } else {
      int32_t target = model.empty() ? 0 : (int32_t)(random() % model.size());
      ASSERT_EQ(SeekFile(file.fd, target, FILE_BEGIN), target) << "step " << step;
      position = target;
      continue;
    }
    if (position + count > (int64_t)model.size()) model.resize((size_t)(position + count));
    memcpy(&model[(size_t)position], buffer.data(), (size_t)count);
    position += count;
  }
  ASSERT_EQ(FinishWrites(), 1);
  FlushIo();
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
  EXPECT_EQ(file.Contents(), model);
}

// The row swaps at every length from none to a few of their widest steps
// (48-byte blocks, 16-pixel rounds) and the tails after them, against the
// bytewise rules. Every buffer has exactly its own size, so the sanitizer
// build catches a load or store past it.
TEST(RowSwaps, MatchTheBytewiseRulesAtEveryLength) {
  std::mt19937 random(3);
  auto filled = [&](size_t bytes) {
    std::vector<uint8_t> b(bytes);
    for (auto &v : b) v = (uint8_t)random();
    return b;
  };
  for (int32_t pixels = 0; pixels <= 70; ++pixels) {
    std::vector<uint8_t> rgb = filled((size_t)pixels * 3), rgb48 = filled((size_t)pixels * 6);
    std::vector<uint8_t> wantRgb = rgb, wantSwap48 = rgb48, wantReverse48 = rgb48;
    for (int32_t p = 0; p < pixels; ++p) {
      std::swap(wantRgb[3 * p], wantRgb[3 * p + 2]);
      std::swap(wantSwap48[6 * p], wantSwap48[6 * p + 4]);
      std::swap(wantSwap48[6 * p + 1], wantSwap48[6 * p + 5]);
      std::reverse(wantReverse48.begin() + 6 * p, wantReverse48.begin() + 6 * p + 6);
    }
    std::vector<uint8_t> swap48 = rgb48;
    SwapRgb24(rgb.data(), pixels);
    SwapRgb48(swap48.data(), pixels);
    ReverseRgb48(rgb48.data(), pixels);
    EXPECT_EQ(rgb, wantRgb) << pixels << " pixels";
    EXPECT_EQ(swap48, wantSwap48) << pixels << " pixels";
    EXPECT_EQ(rgb48, wantReverse48) << pixels << " pixels";

    std::vector<uint8_t> rgba = filled((size_t)pixels * 4);
    std::vector<uint8_t> wantBgr((size_t)pixels * 3), wantAlpha((size_t)pixels);
    for (int32_t p = 0; p < pixels; ++p) {
      for (int32_t k = 0; k < 3; ++k) wantBgr[3 * p + k] = rgba[4 * p + 2 - k];
      wantAlpha[p] = rgba[4 * p + 3];
    }
    std::vector<uint8_t> bgr(wantBgr.size()), alpha(wantAlpha.size());
    std::vector<uint8_t> bgrOnly(wantBgr.size()), alphaOnly(wantAlpha.size());
    SplitRgba(bgr.data(), rgba.data(), (int32_t)rgba.size(), alpha.data());
    SplitRgba(bgrOnly.data(), rgba.data(), (int32_t)rgba.size(), nullptr);
    SplitRgba(nullptr, rgba.data(), (int32_t)rgba.size(), alphaOnly.data());
    EXPECT_EQ(bgr, wantBgr) << pixels << " pixels";
    EXPECT_EQ(alpha, wantAlpha) << pixels << " pixels";
    EXPECT_EQ(bgrOnly, wantBgr) << pixels << " pixels";
    EXPECT_EQ(alphaOnly, wantAlpha) << pixels << " pixels";

    std::vector<uint8_t> bytes = filled((size_t)pixels), wantInverse = bytes;
    for (auto &v : wantInverse) v = (uint8_t)~v;
    InvertBytes(bytes.data(), pixels);
    EXPECT_EQ(bytes, wantInverse) << pixels << " bytes";
  }
}

// A one-read take amid buffered reads, changed takes and gathered writes:
// it gives the file's bytes at the logical position with one system read,
// so the system's position is right behind them (nothing read ahead), and
// bytes the caller changed there are never given out again.
TEST(FilePrimitives, TakeBytesOnceReadsJustItsBytes) {
  FlushIo();
  TempFile file;
  std::mt19937 random(5);
  std::string model(400000, '\0');
  for (auto &c : model) c = (char)random();
  ASSERT_EQ(write(file.fd, model.data(), model.size()), (ssize_t)model.size());
  lseek(file.fd, 0, SEEK_SET);
  int64_t position = 0;
  std::vector<uint8_t> buffer;
  for (int step = 0; step < 3000; ++step) {
    int action = (int)(random() % 8);
    int32_t count = (int32_t)(random() % (step % 40 == 0 ? 300000 : 20000));
    int64_t left = (int64_t)model.size() - position;
    if (action < 3) {
      uint8_t *bytes = nullptr;
      int32_t got = TakeBytesOnce(file.fd, count, &bytes);
      if (count > 256 * 1024) {
        ASSERT_EQ(got, -1) << "step " << step;
        ASSERT_EQ(bytes, nullptr);
        continue;
      }
      ASSERT_EQ(got, std::min<int64_t>(count, left)) << "step " << step;
      ASSERT_EQ(0, memcmp(bytes, model.data() + position, (size_t)got)) << "step " << step;
      position += got;
      ASSERT_EQ(lseek(file.fd, 0, SEEK_CUR), position) << "step " << step;
      for (int32_t i = 0; i < got; ++i) bytes[i] = (uint8_t)~bytes[i];
    } else if (action < 5) {
      buffer.assign((size_t)count, 0);
      int32_t got = ReadBytes(file.fd, buffer.data(), count);
      ASSERT_EQ(got, std::min<int64_t>(count, left)) << "step " << step;
      ASSERT_EQ(0, memcmp(buffer.data(), model.data() + position, (size_t)got)) << "step " << step;
      position += got;
    } else if (action < 6) {
      buffer.resize((size_t)(count % 3000));
      for (auto &b : buffer) b = (uint8_t)random();
      ASSERT_EQ(WriteBytes(file.fd, buffer.data(), (int32_t)buffer.size()), (int32_t)buffer.size());
      if (position + (int64_t)buffer.size() > (int64_t)model.size()) {
        model.resize((size_t)position + buffer.size());
      }
      memcpy(&model[(size_t)position], buffer.data(), buffer.size());
      position += (int64_t)buffer.size();
    } else {
      // Mostly a short way back, over what was just taken.
      int64_t back = std::min<int64_t>(position, (int64_t)(random() % 30000));
      int32_t target = step % 4 ? (int32_t)(position - back) : (int32_t)(random() % model.size());
      ASSERT_EQ(SeekFile(file.fd, target, FILE_BEGIN), target) << "step " << step;
      position = target;
    }
  }
  ASSERT_EQ(FinishWrites(), 1);
  FlushIo();
  EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), position);
  EXPECT_EQ(file.Contents(), model);
  uint8_t *bytes = nullptr;
  EXPECT_EQ(TakeBytesOnce(kInvalidFile, 10, &bytes), -1);
  EXPECT_EQ(bytes, nullptr);
}

// A reader filling a DIB file reads one file and writes another at once;
// neither may disturb the other's buffered bytes, and a size asked for in
// between follows the writes.
TEST(FilePrimitives, ReadingOneFileWhileWritingAnother) {
  FlushIo();  // an export boundary: nothing known of earlier files
  TempFile source, target;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + i / 300);
  ASSERT_EQ(write(source.fd, data.data(), data.size()), (ssize_t)data.size());
  lseek(source.fd, 0, SEEK_SET);
  std::string copied;
  char piece[333];
  int32_t got;
  while ((got = ReadBytes(source.fd, piece, sizeof piece)) > 0) {
    ASSERT_EQ(WriteBytes(target.fd, piece, got), got);
    copied.append(piece, (size_t)got);
    if (copied.size() % 9990 == 0) {
      ASSERT_EQ(FileSize(target.fd), (int32_t)copied.size());
    }
    ASSERT_EQ(FileSize(source.fd), (int32_t)data.size());
  }
  EXPECT_EQ(copied, data);
  EXPECT_EQ(FinishWrites(), 1);
  FlushIo();
  EXPECT_EQ(target.Contents(), data);
}

TEST(FilePrimitives, SeekFromEndAndPastEndOfFile) {
  TempFile file;
  ASSERT_EQ(write(file.fd, "0123456789", 10), 10);
  lseek(file.fd, 0, SEEK_SET);
  char two[2];
  ASSERT_EQ(ReadBytes(file.fd, two, 2), 2);
  EXPECT_EQ(SeekFile(file.fd, -3, 2), 7);
  ASSERT_EQ(ReadBytes(file.fd, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "78");
  EXPECT_EQ(ReadBytes(file.fd, two, 2), 1);  // one byte left
  EXPECT_EQ(ReadBytes(file.fd, two, 2), 0);
  EXPECT_EQ(SeekFile(file.fd, -1, 0), -1);
  FlushIo();
}

TEST(FilePrimitives, InvalidHandleAndFailedWrites) {
  char byte = 0;
  LastError = 0;
  EXPECT_EQ(ReadBytes(kInvalidFile, &byte, 1), -1);
  EXPECT_EQ(SeekFile(kInvalidFile, 0, 0), -1);
  EXPECT_EQ(LastError, 0);  // reads and seeks record nothing
  EXPECT_EQ(WriteBytes(kInvalidFile, &byte, 1), 0);
  EXPECT_EQ(LastError, kLastErrorWrite);

  // A descriptor opened read-only: the gathered write fails when it reaches
  // the system, and the operation learns it from FinishWrites.
  TempFile file;
  int readOnly = open(file.path.c_str(), O_RDONLY);
  LastError = 0;
  EXPECT_EQ(WriteBytes(readOnly, "abc", 3), 3);
  EXPECT_EQ(FinishWrites(), 0);
  EXPECT_EQ(LastError, kLastErrorWrite);
  EXPECT_EQ(FinishWrites(), 1);  // the failure is reported once
  close(readOnly);
}

// The host may close a file and open another under the same descriptor
// between two exports: nothing cached may survive the end of an export.
TEST(FilePrimitives, NothingCachedAcrossExports) {
  TempFile a, b;
  ASSERT_EQ(write(a.fd, "AAAA", 4), 4);
  ASSERT_EQ(write(b.fd, "BBBB", 4), 4);
  lseek(a.fd, 0, SEEK_SET);
  char got[4];
  {
    IoScope io;
    ASSERT_EQ(ReadBytes(a.fd, got, 1), 1);
  }
  EXPECT_EQ(lseek(a.fd, 0, SEEK_CUR), 1);
  int reused = dup2(b.fd, a.fd);  // same handle value, other file
  ASSERT_EQ(reused, a.fd);
  lseek(a.fd, 1, SEEK_SET);
  ASSERT_EQ(ReadBytes(a.fd, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "BBB");
  FlushIo();
}

int32_t WINAPI Recorder(int32_t first, int32_t last, int32_t current);
std::vector<std::vector<int32_t>> calls;
int32_t stopAt = -1;
int32_t WINAPI Recorder(int32_t first, int32_t last, int32_t current) {
  calls.push_back({first, last, current});
  return (int32_t)calls.size() - 1 == stopAt ? 1 : 0;
}

TEST(Progress, BeginStepEndAndUninstall) {
  calls.clear();
  stopAt = 2;
  EXPECT_EQ(ixoSetWaitingCallback(Recorder), Recorder);
  {
    ProgressScope progress;
    progress.Begin(0, 99);
    EXPECT_EQ(ProgressStep(8), 1);
    EXPECT_EQ(ProgressStep(16), 0);  // the host asked to stop
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (std::vector<int32_t>{0, 99, 0}));
  EXPECT_EQ(calls[2], (std::vector<int32_t>{0, 99, 16}));
  EXPECT_EQ(calls[3], (std::vector<int32_t>{0, 99, 99}));
  EXPECT_EQ(WaitingCallback, nullptr);
  EXPECT_EQ(ProgressOn, 0);
  // Without a new callback nothing is called, and steps go on.
  ProgressBegin(0, 5);
  EXPECT_EQ(ProgressStep(1), 1);
  ProgressEnd();
  EXPECT_EQ(calls.size(), 4u);
}

TEST(SharedServices, SwapsErrorsAndCapability) {
  uint8_t longs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapLongs(longs, 2);
  EXPECT_EQ(0, memcmp(longs, "\x04\x03\x02\x01\x08\x07\x06\x05", 8));
  uint8_t shorts[4] = {1, 2, 3, 4};
  SwapShorts(shorts, 0);
  EXPECT_EQ(0, memcmp(shorts, "\x01\x02\x03\x04", 4));
  SwapShorts(shorts, 2);
  EXPECT_EQ(0, memcmp(shorts, "\x02\x01\x04\x03", 4));

  ErrorCode = 5;
  LastError = 4;
  EXPECT_EQ(ixoGetErrorCode(), 0);
  EXPECT_EQ(ixoGetError(), 4);
  ErrorCode = kErrorBadSubformatNumber;
  EXPECT_EQ(ixoGetErrorCode(), -13);

  uint8_t cap[48];
  memset(cap, 0xEE, sizeof cap);
  EXPECT_EQ(ixoGetCap(cap), 1);
  EXPECT_EQ(0, memcmp(cap, "TIF\0", 4));
  EXPECT_EQ(cap[24], 0xBF);
  EXPECT_STREQ((const char *)cap + 25, "ridoru32.dll");
  EXPECT_EQ(cap[38] | cap[39] << 8, 2);
  EXPECT_EQ(cap[40] | cap[41] << 8 | cap[42] << 16 | cap[43] << 24, 907);
  EXPECT_EQ(cap[44], 0xEE);  // exactly 44 bytes
  EXPECT_EQ(ixoNeedSaveOption(), 1);
  EXPECT_EQ(ixoNeedReadOption(), 0);
  EXPECT_EQ(ixoSavePalette(1, 2), 0);
  EXPECT_EQ(ixoSaveData(1, 2, 3, 4), 1);
}

TEST(SharedServices, PixelStoreKinds) {
  uint8_t plain[16];
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
  PixelStore memory = {64, kStoreMemoryHandle, (uintptr_t)block};
  PixelStore address = {16, 0, (uintptr_t)plain};
  PixelStore file = {16, kStoreFile, 3};
  LastError = 0;
  EXPECT_EQ(LockPixelStore(nullptr), nullptr);
  EXPECT_EQ(LastError, 0);
  EXPECT_NE(LockPixelStore(&memory), nullptr);
  EXPECT_EQ(UnlockPixelStore(&memory), 1);
  EXPECT_EQ(LockPixelStore(&address), plain);
  EXPECT_EQ(LockPixelStore(&file), nullptr);
  EXPECT_EQ(LastError, kLastErrorMemory);
  EXPECT_EQ(PixelStoreSize(&memory), 64);
  EXPECT_EQ(UnlockPixelStore(nullptr), 0);
  GlobalFree(block);
}

// Binding runs in a child process each time, so that every case starts from a
// module that has bound nothing. The test's own library path holds a full
// CCITT library (found by bare name); the family folder under the system
// folder holds a JPEG library with three of its nine entry points.
std::string TestLibs() { return std::string(getenv("IXO_BUILD_DIR")) + "/testlibs"; }

TEST(BindingDeathTest, NoJpegLibraryMeansNoCcittAttemptEither) {
  setenv("IXO_SYSTEM_DIR", "/nonexistent-ixo-folder", 1);
  EXPECT_EXIT(
      {
        int bound = BindCodecLibraries();
        bool ok = bound == 0 && !JpegLibrary && !CcittLibrary && !CcittBound() && !JpegBound();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BindingDeathTest, FallbackPathAndPartialLibrary) {
  setenv("IXO_SYSTEM_DIR", (TestLibs() + "/system").c_str(), 1);
  EXPECT_EXIT(
      {
        int bound = BindCodecLibraries();
        bool ok = bound == 1 && JpegLibrary && CcittLibrary;
        ok = ok && JpegEntries.compressBuffer && JpegEntries.compressTables &&
             JpegEntries.expandClose && !JpegEntries.compressOpen && !JpegEntries.expandData;
        ok = ok && !JpegBound() && CcittBound();
        ok = ok && JpegEntries.compressTables(nullptr) == 15;
        ok = ok && CcittEntries.initTable(nullptr) == 21 && CcittEntries.expandData(nullptr) == 28;
        // A second call keeps what is bound and binds nothing new.
        HMODULE before = JpegLibrary;
        ok = ok && BindCodecLibraries() == 1 && JpegLibrary == before;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The colour swap from one row into another, as a save gathers rows: every
// length through several of its widest blocks (96 bytes) and the tails, the
// source left as it was, and not a byte outside either row touched (each has
// exactly its own size, for the sanitizer build).
TEST(RowSwaps, SwapIntoAnotherRowMatchesTheBytewiseRule) {
  std::mt19937 random(9);
  for (int32_t pixels = 0; pixels <= 200; ++pixels) {
    std::vector<uint8_t> from((size_t)pixels * 3);
    for (auto &v : from) v = (uint8_t)random();
    const std::vector<uint8_t> kept = from;
    std::vector<uint8_t> want = from, to(from.size(), 0xA5);
    for (int32_t p = 0; p < pixels; ++p) std::swap(want[3 * p], want[3 * p + 2]);
    SwapRgb24Into(to.data(), from.data(), pixels);
    EXPECT_EQ(to, want) << pixels << " pixels";
    EXPECT_EQ(from, kept) << pixels << " pixels";
  }
}

}  // namespace
