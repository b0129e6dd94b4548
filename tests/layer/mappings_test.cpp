// Read-only file mappings: views hold the file's bytes from a granular
// offset, refuse what Windows refuses (an empty file, a pipe, an offset off
// the granularity, a view past the end), and a view is released once.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "layer_util.h"

namespace {

using layertest::ScratchDir;
using layertest::WriteText;

HANDLE Handle(int fd) { return (HANDLE)(intptr_t)fd; }

TEST(FileMapping, ViewsHoldTheFileFromAGranularOffset) {
  ScratchDir dir;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD grain = info.dwAllocationGranularity;
  ASSERT_GT(grain, 0u);
  std::string text;
  for (DWORD i = 0; i < 3 * grain + 123; ++i) text.push_back((char)('a' + i * 7 % 26));
  WriteText(dir.File("data.bin"), text);
  int fd = open(dir.File("data.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  HANDLE mapping = CreateFileMappingA(Handle(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);

  // To the end of the file, from the second granule, and all of it.
  const char *tail = (const char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, grain, 0);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(memcmp(tail, text.data() + grain, text.size() - grain), 0);
  const char *whole = (const char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, text.size());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(memcmp(whole, text.data(), text.size()), 0);
  // Off the granularity, past the end, beyond the file: refused.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 1, 16), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, text.size() + 1), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4 * grain, 0), nullptr);

  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(CloseHandle(mapping));
  close(fd);
}

TEST(FileMapping, RefusedWhereWindowsRefuses) {
  ScratchDir dir;
  WriteText(dir.File("empty.bin"), "");
  int empty = open(dir.File("empty.bin").c_str(), O_RDONLY);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(CreateFileMappingA(Handle(empty), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  close(empty);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(CreateFileMappingA(Handle(pipeEnds[0]), nullptr, PAGE_READONLY, 0, 0, nullptr),
            nullptr);
  close(pipeEnds[0]);
  close(pipeEnds[1]);

  EXPECT_EQ(CreateFileMappingA(Handle(-1), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  int unknown = 0;
  EXPECT_FALSE(UnmapViewOfFile(&unknown));
}

}  // namespace
