#include "tiff_oracle.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tiffio.h>

std::string ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/ixo-jpeg-XXXXXX";
    const char *made = mkdtemp(pattern);
    dir = made ? made : "/tmp";
  }
  return dir;
}

bool RunTool(const std::string &command) {
  std::string quiet = command + " >/dev/null 2>&1";
  return system(quiet.c_str()) == 0;
}

Bytes TestPattern(uint32_t width, uint32_t height, uint32_t components, uint32_t seed) {
  Bytes pixels((size_t)width * height * components);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < components; ++c) {
        state = state * 1103515245u + 12345u;
        double wave = 96 + 80 * sin((x * (c + 1) + y * 2) * 0.05 + c);
        double edge = ((x / 16 + y / 16) % 2) ? 40 : 0;
        int v = (int)(wave + edge) + (int)((state >> 16) % 9) - 4;
        pixels[((size_t)y * width + x) * components + c] =
            (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
  return pixels;
}

Bytes SwapRedBlue(const Bytes &pixels) {
  Bytes out(pixels);
  for (size_t i = 0; i + 2 < out.size(); i += 3) {
    uint8_t t = out[i];
    out[i] = out[i + 2];
    out[i + 2] = t;
  }
  return out;
}

double Psnr(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = (double)a[i] - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * log10(255.0 * 255.0 / (sum / a.size()));
}

bool WritePlainTiff(const std::string &path, const Bytes &pixels, uint32_t width,
                    uint32_t height, uint32_t components) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, components);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               components == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  bool ok = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(pixels.data()),
                                  (tmsize_t)pixels.size()) >= 0;
  TIFFClose(tif);
  return ok;
}

TiffJpegFile ReadTiffJpeg(const std::string &path) {
  TiffJpegFile file;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return file;
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &file.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &file.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &file.rowsPerStrip);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &file.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &file.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &file.subsamplingH, &file.subsamplingV);
  uint32_t count = 0;
  void *tables = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables && count)
    file.tables.assign((uint8_t *)tables, (uint8_t *)tables + count);
  uint64_t *sizes = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  file.ok = compression == COMPRESSION_JPEG && sizes;
  for (uint32_t s = 0; file.ok && s < TIFFNumberOfStrips(tif); ++s) {
    Bytes strip(sizes[s]);
    if (TIFFReadRawStrip(tif, s, strip.data(), (tmsize_t)strip.size()) != (tmsize_t)strip.size())
      file.ok = false;
    file.strips.push_back(strip);
  }
  TIFFClose(tif);
  return file;
}

Bytes DecodeWithLibtiff(const std::string &path, uint32_t *components) {
  Bytes image;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return image;
  uint16_t photometric = 0, samples = 1;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  *components = samples;
  image.resize((size_t)width * height * samples);
  size_t at = 0;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    tmsize_t n = TIFFReadEncodedStrip(tif, s, image.data() + at, (tmsize_t)(image.size() - at));
    if (n < 0) {
      image.clear();
      break;
    }
    at += (size_t)n;
  }
  TIFFClose(tif);
  return image;
}

bool WriteTiffJpeg(const std::string &path, const TiffJpegFile &file) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, file.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, file.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, file.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, file.photometric);
  if (file.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, file.subsamplingH, file.subsamplingV);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, file.rowsPerStrip);
  if (!file.tables.empty())
    TIFFSetField(tif, TIFFTAG_JPEGTABLES, (uint32_t)file.tables.size(), file.tables.data());
  bool ok = true;
  for (size_t s = 0; s < file.strips.size(); ++s)
    ok = ok && TIFFWriteRawStrip(tif, (uint32_t)s, const_cast<uint8_t *>(file.strips[s].data()),
                                 (tmsize_t)file.strips[s].size()) >= 0;
  TIFFClose(tif);
  return ok;
}

Bytes ReadWholeFile(const std::string &path) {
  Bytes bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

bool WriteWholeFile(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

Bytes DecodeWithPil(const std::string &dir, const Bytes &jpeg, uint32_t *width,
                    uint32_t *height, uint32_t *components) {
  std::string in = dir + "/pil-in.jpg", out = dir + "/pil-out.raw";
  if (!WriteWholeFile(in, jpeg)) return Bytes();
  std::string script =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
      "open(sys.argv[2], 'wb').write(b'%d %d %d\\n' % (im.width, im.height, "
      "len(im.getbands())) + im.tobytes())";
  if (!RunTool("/usr/bin/python3 -c \"" + script + "\" " + in + " " + out)) return Bytes();
  Bytes raw = ReadWholeFile(out);
  unsigned w = 0, h = 0, c = 0;
  int used = 0;
  std::string head(raw.begin(), raw.begin() + (raw.size() < 64 ? raw.size() : 64));
  if (sscanf(head.c_str(), "%u %u %u\n%n", &w, &h, &c, &used) != 3 || used == 0) return Bytes();
  *width = w;
  *height = h;
  *components = c;
  return Bytes(raw.begin() + used, raw.end());
}
