/*
 * Gives the reading tests two independent decodings of one file in the same Dib form, so that they
 * can be compared row by row. OracleDib has libtiff deliver scanlines, merges separate planes into
 * chunky rows and rearranges these into bottom-up DIB rows. ReadWithModule runs the module's
 * header and pixel exports on one open descriptor and copies the filled store back into a Dib.
 * BuildTiff assembles small files in memory, while the path helpers share one scratch folder per
 * process, which also holds the fixtures.
 */
#include "reading_support.h"

#include <algorithm>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tiffio.h>

#include "ridoru32.h"

namespace {

// The static makes the folder on the first call and returns the same one for the rest of the
// process, so files written under one name are found again by later calls.
std::string &ScratchDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/ixo-reading-XXXXXX";
    // mkdtemp replaces the X characters in pattern itself and returns a pointer to that local
    // array, hence the copy into a string before the lambda ends. It returns null on failure, and
    // /tmp then serves as the folder.
    const char *made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Writes only the low 16 bits of v. 0x1234 becomes 12 34 when big, 34 12 otherwise.
void Put16(std::vector<uint8_t> &out, uint32_t v, bool big) {
  if (big) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
  } else {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
  }
}

// The order of the halves has to follow the order of the bytes: 0x00010002 becomes 00 01 00 02
// when big and 02 00 01 00 otherwise.
void Put32(std::vector<uint8_t> &out, uint32_t v, bool big) {
  if (big) {
    Put16(out, v >> 16, true);
    Put16(out, v & 0xFFFF, true);
  } else {
    Put16(out, v & 0xFFFF, false);
    Put16(out, v >> 16, false);
  }
}

}  // namespace

bool RunCommand(const std::string &command) { return system(command.c_str()) == 0; }

std::string ScratchPath(const std::string &name) { return ScratchDir() + "/" + name; }

const std::string &FixtureDir() {
  static std::string dir = [] {
    std::string folder = ScratchPath("fixtures");
    // Without IXO_SOURCE_DIR the script is looked up relative to the working directory, which must
    // then be the source root.
    const char *source = getenv("IXO_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/reading/make_fixtures.py";
    RunCommand("mkdir -p " + folder);
    // A failing script is only reported, and the folder is returned all the same. The script is
    // not run again, since the static is set by then.
    if (!RunCommand("/usr/bin/python3 " + script + " " + folder)) fprintf(stderr, "fixtures failed\n");
    return folder;
  }();
  return dir;
}

std::string Fixture(const std::string &name) { return FixtureDir() + "/" + name; }

// A file that cannot be opened gives the same empty vector as an empty file, so callers that care
// must check the size.
std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(f);
  return bytes;
}

void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  // An empty vector may have a null data pointer, so the write is skipped; the file is still
  // created, or cut to zero length, by fopen.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<uint8_t> TopRow(const Dib &dib, int32_t r) {
  // Rows are stored bottom-up, so the top row lies last: with height 4, r = 0 starts at 3 *
  // stride. r must be within 0 to height - 1.
  size_t start = (size_t)(dib.height - 1 - r) * dib.stride;
  return std::vector<uint8_t>(dib.pixels.begin() + start, dib.pixels.begin() + start + dib.dataBytes);
}

// ---------------------------------------------------------------- the oracle

namespace {

// The scanlines of every plane (one plane for chunky data), read plane by
// plane since libtiff reads compressed strips only forwards.
bool ReadPlanes(TIFF *tif, uint32_t height, uint16_t planes,
                std::vector<std::vector<uint8_t>> *scan) {
  tmsize_t bytes = TIFFScanlineSize(tif);
  // Row y of plane s sits at index s * height + y, the order ChunkyRow relies on when it looks a
  // scanline up.
  scan->assign((size_t)planes * height, std::vector<uint8_t>((size_t)bytes));
  for (uint16_t s = 0; s < planes; ++s) {
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, (*scan)[(size_t)s * height + y].data(), y, s) < 0) return false;
    }
  }
  return true;
}

// One image row as chunky samples: the scanline itself, or the planes'
// scanlines interleaved (four 1-bit planes become 4-bit pixels).
void ChunkyRow(const std::vector<std::vector<uint8_t>> &scan, uint32_t y, uint32_t height,
               uint16_t planes, uint16_t bps, uint32_t width, std::vector<uint8_t> *row) {
  if (planes == 1) {
    *row = scan[y];
    return;
  }
  // Picks the scanline of plane s for the current y, returned by reference so that the per-pixel
  // loops copy nothing.
  auto plane = [&](int s) -> const std::vector<uint8_t> & { return scan[(size_t)s * height + y]; };
  if (bps == 1 && planes == 4) {
    row->assign((width + 1) / 2, 0);
    for (uint32_t x = 0; x < width; ++x) {
      int value = 0;
      for (int p = 0; p < 4; ++p) {
        // Plane p supplies bit p of the pixel, and within a plane the leftmost pixel is the top
        // bit. For x = 9 that is mask 0x40 of byte 1. A pixel set in planes 0 and 2 has the value
        // 5, stored as 0x50 at an even x and as 0x05 at an odd one.
        if (plane(p)[x / 8] & (0x80 >> (x % 8))) value |= 1 << p;
      }
      (*row)[x / 2] |= (uint8_t)(x % 2 ? value : value << 4);
    }
    return;
  }
  int bytes = bps / 8;
  row->assign((size_t)width * planes * bytes, 0);
  for (uint32_t x = 0; x < width; ++x) {
    for (uint16_t s = 0; s < planes; ++s) {
      // Sample s of pixel x goes to slot x * planes + s. With three 8-bit planes, pixel 2 fills
      // bytes 6, 7 and 8.
      memcpy(row->data() + ((size_t)x * planes + s) * bytes, plane(s).data() + (size_t)x * bytes,
             (size_t)bytes);
    }
  }
}

}  // namespace

bool OracleDib(const std::string &path, bool layout32, Dib *out, std::string *why) {
  // The handler is global to the process, so this silences libtiff's warnings for later calls too;
  // its error messages still appear.
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    *why = "libtiff cannot open " + path;
    return false;
  }
  uint32_t width = 0, height = 0;
  // These starting values stand when a plain TIFFGetField finds no tag. A photometric of 0 is
  // min-is-white, so a file without that tag is inverted below.
  uint16_t bps = 1, spp = 1, photometric = 0, planar = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  Dib &dib = *out;
  dib = Dib();
  dib.width = (int32_t)width;
  dib.height = (int32_t)height;
  int32_t fileBits = bps * spp;
  bool rgba = fileBits == 32;
  dib.bits = planar == PLANARCONFIG_SEPARATE && bps == 1 && spp == 4 ? 4
             : rgba ? (layout32 ? 32 : 24)
                    : fileBits;
  // Rows are rounded up to 4 bytes, and dataBytes leaves that padding out. A 24-bit row 5 pixels
  // wide has 15 data bytes in a stride of 16. Comparisons use dataBytes only, so padding never
  // causes a mismatch.
  dib.stride = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 31) / 32 * 4;
  dib.dataBytes = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 7) / 8;
  dib.pixels.assign((size_t)dib.stride * height, 0);
  if (rgba && !layout32) {
    dib.alphaStride = (8 * dib.width + 31) / 32 * 4;
    dib.alpha.assign((size_t)dib.alphaStride * height, 0);
  }
  uint16_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  std::vector<std::vector<uint8_t>> scan;
  if (!ReadPlanes(tif, height, planes, &scan)) {
    *why = "libtiff cannot read the scanlines";
    TIFFClose(tif);
    return false;
  }
  // The branches below go by the width of the source pixel, not of the DIB pixel: an RGBA row
  // still has 4 bytes per pixel here when dib.bits is 24.
  int bits = dib.bits == 4 && planes == 4 ? 4 : fileBits;
  std::vector<uint8_t> row;
  for (uint32_t y = 0; y < height; ++y) {
    ChunkyRow(scan, y, height, planes, bps, width, &row);
    uint8_t *to = dib.pixels.data() + (size_t)(height - 1 - y) * dib.stride;
    uint8_t *alphaTo = dib.alpha.empty() ? nullptr
                                         : dib.alpha.data() + (size_t)(height - 1 - y) * dib.alphaStride;
    if (photometric == PHOTOMETRIC_MINISWHITE) {
      // Inverting byte by byte works for every sample size, as no bit depends on its neighbour. It
      // has to come before the 16-bit reordering, which reads its samples from row. Unused bits in
      // a row's last byte are flipped as well.
      for (uint8_t &b : row) b = (uint8_t)~b;
    }
    const uint8_t *p = row.data();
    if (bits == 24 && photometric == PHOTOMETRIC_RGB) {
      for (uint32_t x = 0; x < width; ++x) {
        to[3 * x] = p[3 * x + 2], to[3 * x + 1] = p[3 * x + 1], to[3 * x + 2] = p[3 * x];
      }
    } else if (bits == 48 && photometric == PHOTOMETRIC_RGB) {
      for (uint32_t x = 0; x < width; ++x) {
        for (int s = 0; s < 3; ++s) {
          uint16_t v;  // libtiff gives native order
          // 2 - s turns R, G, B into B, G, R, and the shifts put each sample's high byte first
          // whatever the machine's order. A blue of 0x1234 starts the pixel as 12 34.
          memcpy(&v, p + 6 * x + 2 * (2 - s), 2);
          to[6 * x + 2 * s] = (uint8_t)(v >> 8), to[6 * x + 2 * s + 1] = (uint8_t)v;
        }
      }
    } else if (bits == 16 && spp == 1 &&
               (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
      // Grey samples reach the host most significant byte first, inverted
      // or not.
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t v;
        memcpy(&v, p + 2 * x, 2);
        to[2 * x] = (uint8_t)(v >> 8), to[2 * x + 1] = (uint8_t)v;
      }
    } else if (bits == 32) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *px = p + 4 * x;
        uint8_t *q = to + (layout32 ? 4 : 3) * x;
        q[0] = px[2], q[1] = px[1], q[2] = px[0];
        // Alpha is stored inverted, so an opaque 255 becomes 0. alphaTo is null only when no plane
        // was allocated, which for 32-bit files is exactly the layout32 case.
        if (layout32) q[3] = (uint8_t)(255 - px[3]);
        else alphaTo[x] = (uint8_t)(255 - px[3]);
      }
    } else {
      // Passed as the file holds it: libtiff gives 16-bit samples in the
      // machine's order, so a big-endian file's get their order back.
      memcpy(to, p, (size_t)dib.dataBytes);
      if (bps == 16 && TIFFIsBigEndian(tif)) {
        for (int32_t i = 0; i + 1 < dib.dataBytes; i += 2) std::swap(to[i], to[i + 1]);
      }
    }
  }
  TIFFClose(tif);
  return true;
}

// ---------------------------------------------------------------- the module

ModuleRead ReadWithModule(const std::string &path, StoreKind kind, bool layout32, bool withAlpha) {
  // The defaults stay in place when the file cannot be opened, so the caller sees header 0 and
  // result 0 with no error code.
  ModuleRead read;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return read;
  ImageInfo info = ImageInfo();
  read.header = ixoReadHeader(fd, &info, 0);
  if (!read.header) {
    read.errorCode = ErrorCode;
    read.lastError = LastError;
    close(fd);
    return read;
  }
  Dib &dib = read.dib;
  dib.width = info.width;
  dib.height = info.height;
  bool is32 = read.header == 3;
  dib.bits = is32 && layout32 ? 32 : info.bitCount;
  dib.stride = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 31) / 32 * 4;
  dib.dataBytes = dib.bits == 32 ? 4 * dib.width : (dib.bits * dib.width + 7) / 8;
  const int32_t offset = 40;
  // The export gets no layout flag; a store sized for 4-byte rows is what sets layout32 apart. At
  // width 10 that means 40 bytes a row against 32 for 24-bit rows.
  int32_t size = offset + dib.stride * dib.height;
  std::vector<uint8_t> plain;
  HGLOBAL block = nullptr;
  std::string storePath = ScratchPath("store.bin");
  int storeFd = -1;
  PixelStore store = PixelStore();
  store.size = size;
  store.kind = (int16_t)kind;
  if (kind == kKindHandle) {
    // A movable block is known by its handle, not by an address, so location carries the handle
    // and the bytes are reached through GlobalLock afterwards.
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
    store.location = (uintptr_t)block;
  } else if (kind == kKindFile) {
    // Each read reuses the same store file, and O_TRUNC keeps the pixels of an earlier read from
    // passing for those of this one.
    storeFd = open(storePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    store.location = (uintptr_t)storeFd;
  } else {
    plain.assign((size_t)size, 0);
    store.location = (uintptr_t)plain.data();
  }
  std::vector<uint8_t> alpha;
  PixelStore alphaStore = PixelStore();
  if (withAlpha) {
    dib.alphaStride = (8 * dib.width + 31) / 32 * 4;
    // The 8 extra bytes in front match the start offset given to ixoReadImageWithAlpha, so a
    // nonzero offset is exercised. They count towards the store's size and are dropped again when
    // dib.alpha is filled.
    alpha.assign((size_t)dib.alphaStride * dib.height + 8, 0);
    alphaStore.size = (int32_t)alpha.size();
    alphaStore.kind = kKindAddress;
    alphaStore.location = (uintptr_t)alpha.data();
    read.result = ixoReadImageWithAlpha(fd, &store, offset, &alphaStore, 8);
  } else {
    read.result = ixoReadDIBImg(fd, &store, offset);
  }
  // Both error values are copied before the store is unlocked, closed or read back, so they belong
  // to the pixel export.
  read.errorCode = ErrorCode;
  read.lastError = LastError;
  std::vector<uint8_t> whole;
  if (kind == kKindHandle) {
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(block));
    whole.assign(p, p + size);
    GlobalUnlock(block);
    GlobalFree(block);
  } else if (kind == kKindFile) {
    close(storeFd);
    whole = ReadWholeFile(storePath);
    // The file is only as long as what was written to it. Padding it with zeros gives it the size
    // of the other stores, which start out zeroed, and keeps the copy from offset within bounds.
    whole.resize((size_t)size, 0);
  } else {
    whole = plain;
  }
  dib.pixels.assign(whole.begin() + offset, whole.end());
  if (withAlpha) dib.alpha.assign(alpha.begin() + 8, alpha.end());
  close(fd);
  return read;
}

// ---------------------------------------------------------------- small TIFFs

std::vector<uint8_t> BuildTiff(const TiffLayout &layout, const std::vector<std::vector<uint8_t>> &strips) {
  bool big = layout.bigEndian;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
  // Must equal the number of entries pushed below, since every file position is worked out from it
  // before the directory exists. Nine are fixed and two optional.
  uint32_t entriesCount = 9 + (layout.rowsPerStrip ? 1 : 0) + (layout.byteCounts ? 1 : 0);
  // Header, entry count, 12-byte entries and the next-directory link come first: 122 bytes with 9
  // entries, 146 with 11.
  uint32_t dataStart = 8 + 2 + 12 * entriesCount + 4;
  for (const auto &s : strips) {
    offsets.push_back(dataStart + (uint32_t)data.size());
    counts.push_back((uint32_t)s.size());
    data.insert(data.end(), s.begin(), s.end());
  }
  uint32_t arrays = dataStart + (uint32_t)data.size();
  std::vector<uint8_t> tail;
  // A single LONG fits in the entry's value field and is returned itself; more go to the tail and
  // their file position is returned. With 11 entries and strips of 10 and 6 bytes, the strips
  // start at 146 and 156, the counts at 162 and the offsets at 170.
  auto arrayValue = [&](const std::vector<uint32_t> &values) -> uint32_t {
    if (values.size() == 1) return values[0];
    uint32_t at = arrays + (uint32_t)tail.size();
    for (uint32_t v : values) Put32(tail, v, big);
    return at;
  };
  // The counts go before the offsets, so that cutting the file's last bytes
  // cuts the last strip positions.
  uint32_t countsValue = layout.byteCounts ? arrayValue(counts) : 0;
  uint32_t offsetsValue = arrayValue(offsets);
  std::vector<Entry> entries = {
      {256, 4, 1, (uint32_t)layout.width},
      {257, 4, 1, (uint32_t)layout.height},
      {258, 3, 1, (uint32_t)layout.bits},
      {259, 3, 1, (uint32_t)layout.compression},
      {262, 3, 1, (uint32_t)layout.photometric},
      {273, 4, (uint32_t)strips.size(), offsetsValue},
      {277, 3, 1, (uint32_t)layout.samples},
  };
  if (layout.rowsPerStrip) entries.push_back({278, 4, 1, layout.rowsPerStrip});
  if (layout.byteCounts) entries.push_back({279, 4, (uint32_t)strips.size(), countsValue});
  // TIFF wants entries in ascending tag order, so the optional 278 and 279 are added before 284
  // and 296.
  entries.push_back({284, 3, 1, (uint32_t)layout.planar});
  entries.push_back({296, 3, 1, 1});
  std::vector<uint8_t> out;
  out.push_back(big ? 'M' : 'I');
  out.push_back(big ? 'M' : 'I');
  Put16(out, 42, big);
  Put32(out, 8, big);
  Put16(out, (uint32_t)entries.size(), big);
  for (const Entry &e : entries) {
    Put16(out, e.tag, big);
    Put16(out, e.type, big);
    Put32(out, e.count, big);
    // A lone SHORT is left-justified in the 4-byte value field, so the padding follows it in both
    // byte orders. A big-endian 8 is 00 08 00 00, where Put32 would give 00 00 00 08.
    if (e.type == 3 && e.count == 1) {
      Put16(out, e.value, big);
      Put16(out, 0, big);
    } else {
      Put32(out, e.value, big);
    }
  }
  // A zero link marks this directory as the last one. The strips and then the arrays must follow
  // directly, as their positions were computed on that basis.
  Put32(out, 0, big);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
