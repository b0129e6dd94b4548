// Windows BMP files as the host's images: a BITMAPINFOHEADER, a colour table
// and bottom-up rows padded to four bytes.
#ifndef IXOHOST_BMP_H
#define IXOHOST_BMP_H

#include <stdint.h>

#include <string>
#include <vector>

struct Rgb {
  uint8_t blue, green, red, reserved;
};

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;  // rows, stored bottom-up
  int16_t bitCount = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  std::vector<Rgb> colours;
  std::vector<uint8_t> bits;
  int32_t RowBytes() const { return (int32_t)(((int64_t)bitCount * width + 31) / 32 * 4); }
};

bool ReadBmp(const std::string &path, Bitmap *bitmap, std::string *error);
bool WriteBmp(const std::string &path, const Bitmap &bitmap, std::string *error);

#endif
