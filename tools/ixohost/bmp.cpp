// Reading and writing uncompressed BMP files (BI_RGB, 1, 4, 8, 24 and 32
// bits). Top-down files are turned bottom-up, as the plug-in wants them.
#include "bmp.h"

#include <stdio.h>
#include <string.h>

namespace {

// Assembles the bytes in little-endian order on any processor. Only the top byte is widened to
// unsigned first: a byte of 0x80 or more shifted by 24 as a plain int would overflow.
uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
void Put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

bool ReadAll(const std::string &path, std::vector<uint8_t> *data) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  fclose(f);
  return true;
}

}  // namespace

bool ReadBmp(const std::string &path, Bitmap *bitmap, std::string *error) {
  std::vector<uint8_t> data;
  if (!ReadAll(path, &data)) {
    *error = "cannot read " + path;
    return false;
  }
  // 54 is the 14-byte file header plus the 40-byte info header, so every fixed offset read below
  // stays inside data.
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
    *error = path + " is not a BMP file";
    return false;
  }
  uint32_t bitsAt = Get32(&data[10]);
  uint32_t headerSize = Get32(&data[14]);
  int32_t width = (int32_t)Get32(&data[18]);
  int32_t height = (int32_t)Get32(&data[22]);
  uint16_t bitCount = Get16(&data[28]);
  uint32_t compression = Get32(&data[30]);
  uint32_t used = Get32(&data[46]);
  // INT32_MIN is refused because it has no positive counterpart and the negation below would
  // overflow.
  if (headerSize < 40 || (compression != 0 && !(compression == 3 && bitCount == 32)) ||
      width <= 0 || height == 0 || height == INT32_MIN ||
      (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
    *error = path + ": only uncompressed 1, 4, 8, 24 and 32-bit BMP files are taken";
    return false;
  }
  bool topDown = height < 0;
  bitmap->width = width;
  bitmap->height = topDown ? -height : height;
  bitmap->bitCount = (int16_t)bitCount;
  bitmap->xPelsPerMeter = (int32_t)Get32(&data[38]);
  bitmap->yPelsPerMeter = (int32_t)Get32(&data[42]);
  // A count of 0 stands for the full table, so 4 bits give 16 entries. Above 8 bits a table in the
  // file is ignored.
  uint32_t colours = bitCount <= 8 ? (used ? used : 1u << bitCount) : 0;
  size_t tableAt = 14 + (size_t)headerSize;
  if (colours > 256 || tableAt + 4 * (size_t)colours > data.size()) {
    *error = path + ": bad colour table";
    return false;
  }
  bitmap->colours.resize(colours);
  for (uint32_t i = 0; i < colours; ++i) memcpy(&bitmap->colours[i], &data[tableAt + 4 * i], 4);
  size_t rowBytes = (size_t)bitmap->RowBytes();
  size_t total = rowBytes * (size_t)bitmap->height;
  // The first test must come before the subtraction, which would otherwise wrap around when bitsAt
  // lies past the end.
  if (bitsAt > data.size() || data.size() - bitsAt < total) {
    *error = path + ": pixel data is short";
    return false;
  }
  bitmap->bits.resize(total);
  for (int32_t row = 0; row < bitmap->height; ++row) {
    // The output is bottom-up in both cases. With height 3 and a top-down file, rows 0, 1, 2 are
    // taken from file rows 2, 1, 0.
    int32_t from = topDown ? bitmap->height - 1 - row : row;
    memcpy(&bitmap->bits[rowBytes * row], &data[bitsAt + rowBytes * from], rowBytes);
  }
  return true;
}

bool WriteBmp(const std::string &path, const Bitmap &bitmap, std::string *error) {
  size_t tableBytes = 4 * bitmap.colours.size();
  size_t bitsAt = 14 + 40 + tableBytes;
  std::vector<uint8_t> head(bitsAt, 0);
  head[0] = 'B';
  head[1] = 'M';
  Put32(&head[2], (uint32_t)(bitsAt + bitmap.bits.size()));
  Put32(&head[10], (uint32_t)bitsAt);
  Put32(&head[14], 40);
  Put32(&head[18], (uint32_t)bitmap.width);
  Put32(&head[22], (uint32_t)bitmap.height);
  Put16(&head[26], 1);
  Put16(&head[28], (uint16_t)bitmap.bitCount);
  Put32(&head[34], (uint32_t)bitmap.bits.size());
  Put32(&head[38], (uint32_t)bitmap.xPelsPerMeter);
  Put32(&head[42], (uint32_t)bitmap.yPelsPerMeter);
  // ReadBmp takes this count as the table size, so a short palette of, say, 10 entries comes back
  // with 10.
  Put32(&head[46], (uint32_t)bitmap.colours.size());
  for (size_t i = 0; i < bitmap.colours.size(); ++i) memcpy(&head[54 + 4 * i], &bitmap.colours[i], 4);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
            fwrite(bitmap.bits.data(), 1, bitmap.bits.size(), f) == bitmap.bits.size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, since buffered bytes may only reach the disk here.
  ok = fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}
