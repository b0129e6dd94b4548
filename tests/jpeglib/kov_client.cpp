#include "kov_client.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

namespace {

template <typename T>
bool Bind(void *handle, const char *name, T *out) {
  *out = reinterpret_cast<T>(dlsym(handle, name));
  return *out != nullptr;
}

struct ExpandFeed {
  JpegExpandParams params;  // first: the callback gets its address
  const Bytes *strip;
};

const uint8_t kEoi[2] = {0xFF, 0xD9};

int32_t KOV_CALL FeedStrip(uint8_t **data, int32_t, JpegExpandParams *params) {
  ExpandFeed *feed = reinterpret_cast<ExpandFeed *>(params);
  if (params->stripBytesLeft) {
    int32_t n = (int32_t)params->stripBytesLeft;
    params->stripBytesLeft = 0;
    *data = const_cast<uint8_t *>(feed->strip->data());
    return n;
  }
  *data = const_cast<uint8_t *>(kEoi);
  return 2;
}

struct CompressSink {
  JpegCompressParams params;  // first: the callback gets its address
  Bytes *out;
  int calls;
  int stopAfter;
};

int32_t KOV_CALL SinkBytes(const uint8_t *data, int32_t count, JpegCompressParams *params) {
  CompressSink *sink = reinterpret_cast<CompressSink *>(params);
  if (sink->calls++ == sink->stopAfter) return 0;
  sink->out->insert(sink->out->end(), data, data + count);
  params->bytesToSink += count;
  return 1;
}

}  // namespace

const KovLibrary *LoadKovLibrary(std::string *why) {
  static KovLibrary lib;
  static bool loaded = false;
  if (loaded) return &lib;
  const char *dir = getenv("IXO_BUILD_DIR");
  std::string path = std::string(dir ? dir : ".") + "/libzadave32.so";
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *why = std::string("cannot load ") + path + ": " + dlerror();
    return nullptr;
  }
  bool ok = Bind(handle, "KovJPEGCompressBuffer", &lib.compressBuffer) &&
            Bind(handle, "KovJPEGCompressOpen", &lib.compressOpen) &&
            Bind(handle, "KovJPEGCompressData", &lib.compressData) &&
            Bind(handle, "KovJPEGCompressClose", &lib.compressClose) &&
            Bind(handle, "KovJPEGCompressTables", &lib.compressTables) &&
            Bind(handle, "KovJPEGExpandReadHeader", &lib.expandReadHeader) &&
            Bind(handle, "KovJPEGExpandOpen", &lib.expandOpen) &&
            Bind(handle, "KovJPEGExpandData", &lib.expandData) &&
            Bind(handle, "KovJPEGExpandClose", &lib.expandClose);
  if (!ok) {
    *why = "an entry point is missing";
    return nullptr;
  }
  loaded = true;
  return &lib;
}

Expanded ExpandStrip(const KovLibrary &lib, const Bytes &tables, const Bytes &strip,
                     const ExpandOptions &options) {
  Expanded out;
  ExpandFeed feed;
  memset(&feed, 0, sizeof feed);
  feed.strip = &strip;
  JpegExpandParams &p = feed.params;
  if (!tables.empty()) {
    p.tablesBytes = (uint32_t)tables.size();
    p.tables = tables.data();
    p.flags |= kJpegHasTables;
  }
  p.source = FeedStrip;
  p.word54 = 1;
  p.flags |= options.dibOrder ? kJpegExpandFlags : 0;
  p.flags |= options.storedRgb ? kJpegStoredRgb : 0;
  p.stripBytesLeft = (uint32_t)strip.size();
  p.keepDecoder = options.keepDecoder ? 1 : 0;
  out.stage = 1;
  if ((out.result = lib.expandReadHeader(&p) & 0xFFFF) != 0) return out;
  out.width = p.width;
  out.rows = p.rows;
  out.colour = p.colour;
  out.rowBytes = p.rowBytes;
  out.lineBytes = p.lineBytes;
  out.workSize = p.workSize;
  uint32_t bufferBytes =
      options.lineBufferBytes ? options.lineBufferBytes : p.lineBytes * options.linesPerCall;
  Bytes line(bufferBytes ? bufferBytes : 1);
  std::vector<double> work(p.workSize / sizeof(double) + 1);
  p.lineBuffer = line.data();
  p.lineBytes = bufferBytes;
  p.work = work.data();
  out.stage = 2;
  if ((out.result = lib.expandOpen(&p) & 0xFFFF) != 0) return out;
  out.stage = 3;
  uint32_t delivered = 0;
  while (delivered < out.rows && delivered < options.maxRows) {
    p.lines = options.linesPerCall;
    int32_t result = lib.expandData(&p);
    if (result == KOV_JPEG_DATA_ENDED) {
      if (out.firstDataEnded < 0) out.firstDataEnded = out.calls;
      ++out.dataEndedCalls;
    }
    ++out.calls;
    if ((out.result = result & 0xFFFF) != 0) break;
    if (p.lines == 0) break;
    out.pixels.insert(out.pixels.end(), line.begin(), line.begin() + p.lines * out.rowBytes);
    delivered += p.lines;
  }
  int32_t close = lib.expandClose(&p) & 0xFFFF;
  if (out.result == 0 && close != 0) {
    out.stage = 4;
    out.result = close;
  }
  return out;
}

Compressed CompressImage(const KovLibrary &lib, const Bytes &rows, uint16_t width,
                         uint16_t height, const CompressOptions &options) {
  Compressed out;
  Bytes current;
  CompressSink sink;
  memset(&sink, 0, sizeof sink);
  sink.out = &current;
  sink.stopAfter = options.sinkStopAfter;
  JpegCompressParams &p = sink.params;
  uint32_t components = options.colourModel == 6 ? 3 : 1;
  p.packedRowBytes = width * components;
  p.lines = 1;
  p.width = width;
  p.height = height;
  p.xResolution = options.xResolution;
  p.yResolution = options.yResolution;
  p.colourModel = options.colourModel;
  p.word58 = options.colourModel == 6 ? options.subsampling : 0;
  p.word62 = options.abbreviated ? 1 : 0;
  p.quality = options.quality;
  p.sink = SinkBytes;
  if ((out.result = lib.compressBuffer(&p) & 0xFFFF) != 0) return out;
  uint32_t perLine = p.lineBytes;
  uint16_t lines = options.linesPerCall;
  Bytes line(perLine * lines);
  Bytes output(p.outSize < 1024 ? 1024 : p.outSize);
  std::vector<double> work(p.workSize / sizeof(double) + 1);
  p.lineBuffer = line.data();
  p.lineBytes = (uint32_t)line.size();
  p.out = output.data();
  p.work = work.data();
  uint32_t rowsPerStrip = options.rowsPerStrip ? options.rowsPerStrip : height;
  out.result = 0;
  for (uint32_t top = 0; top < height; top += rowsPerStrip) {
    uint32_t stripRows = height - top < rowsPerStrip ? height - top : rowsPerStrip;
    current.clear();
    p.stripRows = options.rowsPerStrip ? (uint16_t)stripRows : 0;
    int32_t r = lib.compressOpen(&p) & 0xFFFF;
    for (uint32_t done = 0; r == 0 && done < stripRows;) {
      uint32_t n = stripRows - done < lines ? stripRows - done : lines;
      memcpy(line.data(), rows.data() + (size_t)(top + done) * p.packedRowBytes,
             n * p.packedRowBytes);
      p.lines = (uint16_t)n;
      r = lib.compressData(&p) & 0xFFFF;
      done += n;
    }
    int32_t close = lib.compressClose(&p) & 0xFFFF;
    if (r == 0) r = close;
    if (r != 0 && out.result == 0) out.result = r;
    out.strips.push_back(current);
  }
  out.sinkCalls = sink.calls;
  return out;
}

Bytes CompressTables(const KovLibrary &lib, uint16_t colourModel, uint16_t quality,
                     int32_t *result) {
  Bytes tables;
  CompressSink sink;
  memset(&sink, 0, sizeof sink);
  sink.out = &tables;
  sink.stopAfter = -1;
  std::vector<double> work(1024 / sizeof(double));
  JpegCompressParams &p = sink.params;
  p.work = work.data();
  p.workSize = 1024;
  p.colourModel = colourModel;
  p.sink = SinkBytes;
  p.quality = quality;
  p.word62 = colourModel == 6 ? 112 : 48;
  p.word58 = colourModel == 6 ? 2 : 0;
  int32_t r = lib.compressTables(&p) & 0xFFFF;
  if (result) *result = r;
  if (r == 0 && p.bytesToSink != tables.size()) tables.clear();
  return tables;
}

Bytes JoinTablesAndImage(const Bytes &tables, const Bytes &image) {
  Bytes joined;
  if (tables.size() < 4 || image.size() < 2) return joined;
  joined.assign(tables.begin(), tables.end() - 2);  // without EOI
  joined.insert(joined.end(), image.begin() + 2, image.end());  // without SOI
  return joined;
}
