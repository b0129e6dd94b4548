// Shared set-up of the JPEG strip tests: the module with its JPEG library
// bound, the save settings in a scratch system folder, files as the host's
// handles, and DIB layouts made from libtiff's top-down rows.
#ifndef IXO_TESTS_STRIPS_FIXTURE_H
#define IXO_TESTS_STRIPS_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../jpeglib/kov_client.h"
#include "../jpeglib/tiff_oracle.h"
#include "interface/jpeg_state.h"
#include "interface/module.h"

inline uint32_t DibStride(uint32_t width, uint32_t components) {
  return (width * components * 8 + 31) / 32 * 4;
}

// A bottom-up DIB (blue, green, red for colour, rows padded with pad) of
// top-down packed rows.
inline Bytes ToDib(const Bytes &topDown, uint32_t width, uint32_t height, uint32_t components,
                   uint8_t pad = 0) {
  uint32_t stride = DibStride(width, components), packed = width * components;
  Bytes source = components == 3 ? SwapRedBlue(topDown) : topDown;
  Bytes dib((size_t)stride * height, pad);
  for (uint32_t r = 0; r < height; ++r)
    memcpy(&dib[(size_t)(height - 1 - r) * stride], &source[(size_t)r * packed], packed);
  return dib;
}

class StripsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir();
    setenv("IXO_SYSTEM_DIR", dir_.c_str(), 1);
    if (!JpegBound()) BindThroughFamilyFolder();
    ASSERT_TRUE(JpegBound()) << "the JPEG library is not bound";
    SetQuality(75);
    ErrorCode = 0;
    ProgressOn = 0;
    WaitingCallback = nullptr;
  }
  void TearDown() override {
    for (int fd : open_) close(fd);
    ProgressOn = 0;
    WaitingCallback = nullptr;
  }
  // The loader's search path finds the library next to the tests, except
  // where a sanitizer's dlopen hides the program's run path; then the
  // family's folder under the system folder, the binding's fallback, does.
  void BindThroughFamilyFolder() {
    BindCodecLibraries();
    if (JpegBound()) return;
    const char *build = getenv("IXO_BUILD_DIR");
    std::string folder = dir_ + "/qelmora/ixo";
    RunTool("mkdir -p " + folder);
    std::string link = folder + "/libzadave32.so";
    unlink(link.c_str());
    if (build && symlink((std::string(build) + "/libzadave32.so").c_str(), link.c_str()) == 0)
      BindCodecLibraries();
  }
  // The settings file the module reads: CompressType 5 (JPEG) and QFACTOR.
  void SetQuality(int quality) {
    std::string ini = "[TIFF]\r\nCompressType=5\r\n[JPEG]\r\nQFACTOR=" +
                      std::to_string(quality) + "\r\n";
    ASSERT_TRUE(WriteWholeFile(dir_ + "/DEDIZO.INI", Bytes(ini.begin(), ini.end())));
    ixoSetDedizoIniPath("");
  }
  FileHandle OpenRead(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  FileHandle OpenWrite(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  // A JPEG TIFF made by tiffcp from the test pattern.
  std::string MakeTiffcpFile(const std::string &name, uint32_t width, uint32_t height,
                             uint32_t components, const std::string &options,
                             Bytes *pattern = nullptr) {
    Bytes pixels = TestPattern(width, height, components, 21);
    if (pattern) *pattern = pixels;
    std::string plain = dir_ + "/" + name + "-plain.tif", packed = dir_ + "/" + name + ".tif";
    if (!WritePlainTiff(plain, pixels, width, height, components)) return "";
    if (!RunTool("tiffcp " + options + " " + plain + " " + packed)) return "";
    return packed;
  }
  std::string dir_;
  std::vector<int> open_;
};

#endif
