#include "rules_support.h"

#include <string.h>

#include <map>
#include <mutex>

#include <tiffio.h>

#include "interface/module.h"

namespace {

void SetTags(TIFF *tif, const Picture &p) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (p.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.group3Options);
  if (p.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
}

uint32_t PlaneRowBytes(const Picture &p) {
  uint32_t samples = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.samples;
  return (p.width * samples * p.bits + 7) / 8;
}

}  // namespace

bool WritePicture(const std::string &path, const Picture &p) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  SetTags(tif, p);
  uint32_t rowBytes = PlaneRowBytes(p);
  uint32_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
  uint32_t perPlane = (p.height + p.rowsPerStrip - 1) / p.rowsPerStrip;
  bool ok = true;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t s = 0; s < perPlane; ++s) {
      uint32_t top = s * p.rowsPerStrip;
      uint32_t rows = p.height - top < p.rowsPerStrip ? p.height - top : p.rowsPerStrip;
      const uint8_t *from = p.pixels.data() + ((size_t)plane * p.height + top) * rowBytes;
      ok = ok && TIFFWriteEncodedStrip(tif, plane * perPlane + s, const_cast<uint8_t *>(from),
                                       (tmsize_t)rows * rowBytes) >= 0;
    }
  }
  TIFFClose(tif);
  return ok;
}

bool WriteRawStrips(const std::string &path, const Picture &p, const std::vector<Bytes> &strips) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  SetTags(tif, p);
  bool ok = true;
  for (size_t s = 0; s < strips.size(); ++s) {
    ok = ok && TIFFWriteRawStrip(tif, (uint32_t)s, const_cast<uint8_t *>(strips[s].data()),
                                 (tmsize_t)strips[s].size()) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

std::vector<Bytes> RawStrips(const std::string &path) {
  std::vector<Bytes> strips;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return strips;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    uint64_t *counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    Bytes raw((size_t)counts[s]);
    TIFFReadRawStrip(tif, s, raw.data(), (tmsize_t)raw.size());
    strips.push_back(raw);
  }
  TIFFClose(tif);
  return strips;
}

std::vector<Bytes> OracleRows(const std::string &path) {
  std::vector<Bytes> rows;
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return rows;
  Picture p;
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  uint32_t planeRow = PlaneRowBytes(p);
  uint32_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
  // Every plane's rows, strip by strip, as libtiff decodes them.
  std::vector<Bytes> planeRows((size_t)planes * p.height);
  uint32_t perPlane = TIFFNumberOfStrips(tif) / planes;
  Bytes strip((size_t)TIFFStripSize(tif));
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t s = 0; s < perPlane; ++s) {
      if (TIFFReadEncodedStrip(tif, plane * perPlane + s, strip.data(), (tmsize_t)strip.size()) < 0) {
        TIFFClose(tif);
        return {};
      }
      for (uint32_t r = 0; r < rowsPerStrip && s * rowsPerStrip + r < p.height; ++r) {
        const uint8_t *from = strip.data() + (size_t)r * planeRow;
        planeRows[(size_t)plane * p.height + s * rowsPerStrip + r].assign(from, from + planeRow);
      }
    }
  }
  TIFFClose(tif);
  for (uint32_t y = 0; y < p.height; ++y) {
    Bytes row;
    if (planes == 4 && p.bits == 1) {
      row.assign((p.width + 1) / 2, 0);
      for (uint32_t x = 0; x < p.width; ++x) {
        int value = 0;
        for (uint32_t plane = 0; plane < 4; ++plane)
          if (planeRows[(size_t)plane * p.height + y][x / 8] & (0x80 >> (x % 8))) value |= 1 << plane;
        row[x / 2] |= (uint8_t)(x % 2 ? value : value << 4);
      }
    } else {
      row = planeRows[y];
    }
    if (p.photometric == PHOTOMETRIC_MINISWHITE)
      for (uint8_t &b : row) b = (uint8_t)~b;
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------- faults

namespace {

StripFaults faults;
JpegEntryPoints realJpeg;
CcittEntryPoints realCcitt;
bool installed = false;

// What the JPEG strip of one expansion record has delivered: workers
// expand several strips at once, each in a record of its own.
struct JpegSession {
  bool failing = false;
  int32_t lines = 0;
};
std::mutex sessionsLock;
std::map<const void *, JpegSession> sessions;

thread_local JpegSourceCallbackFn moduleSource;
thread_local bool sawFailingStrip;

int32_t KOV_CALL SpySource(uint8_t **data, int32_t ignored, JpegExpandParams *p) {
  int32_t count = moduleSource(data, ignored, p);
  if (count == (int32_t)faults.jpegFailing.size() && count > 0 &&
      memcmp(*data, faults.jpegFailing.data(), (size_t)count) == 0)
    sawFailingStrip = true;
  return count;
}

int32_t KOV_CALL FaultyReadHeader(JpegExpandParams *p) {
  if (p->source != SpySource) moduleSource = p->source;
  p->source = SpySource;
  sawFailingStrip = false;
  int32_t result = realJpeg.expandReadHeader(p);
  std::lock_guard<std::mutex> hold(sessionsLock);
  sessions[p] = JpegSession{sawFailingStrip, 0};
  return result;
}

int32_t KOV_CALL FaultyExpandData(JpegExpandParams *p) {
  JpegSession session;
  {
    std::lock_guard<std::mutex> hold(sessionsLock);
    session = sessions[p];
  }
  if (!session.failing) return realJpeg.expandData(p);
  int32_t room = faults.jpegGoodLines - session.lines;
  bool fails = p->lines > room;
  if (fails) p->lines = (uint16_t)room;
  int32_t result = p->lines ? realJpeg.expandData(p) : 0;
  std::lock_guard<std::mutex> hold(sessionsLock);
  sessions[p].lines += p->lines;
  // The library's answer to data it cannot decode: a failure whose lines
  // are those decoded before it.
  return fails ? 2 : result;
}

int32_t KOV_CALL FaultyCcittOpen(CcittParams *params) {
  if (params->dataBytes == faults.ccittUnopened.size() && params->data &&
      memcmp(params->data, faults.ccittUnopened.data(), params->dataBytes) == 0)
    return 1;
  return realCcitt.expandOpen(params);
}

}  // namespace

void InstallFaults(const StripFaults &wanted) {
  RemoveFaults();
  faults = wanted;
  realJpeg = JpegEntries;
  realCcitt = CcittEntries;
  if (!faults.jpegFailing.empty()) {
    JpegEntries.expandReadHeader = FaultyReadHeader;
    JpegEntries.expandData = FaultyExpandData;
  }
  if (!faults.ccittUnopened.empty()) CcittEntries.expandOpen = FaultyCcittOpen;
  installed = true;
}

void RemoveFaults() {
  if (!installed) return;
  JpegEntries = realJpeg;
  CcittEntries = realCcitt;
  installed = false;
  std::lock_guard<std::mutex> hold(sessionsLock);
  sessions.clear();
}

// ---------------------------------------------------------------- messages

namespace {
std::mutex postedLock;
std::vector<std::vector<intptr_t>> posted;
}  // namespace

// The program links with --wrap=PostMessageA: every message the module
// posts passes here on its way to the layer.
extern "C" BOOL __real_PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern "C" BOOL __wrap_PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> hold(postedLock);
    posted.push_back({(intptr_t)message, (intptr_t)wParam, (intptr_t)lParam});
  }
  return __real_PostMessageA(window, message, wParam, lParam);
}

std::vector<std::vector<intptr_t>> TakePostedMessages() {
  std::lock_guard<std::mutex> hold(postedLock);
  std::vector<std::vector<intptr_t>> taken;
  taken.swap(posted);
  return taken;
}
