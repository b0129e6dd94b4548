// ixohost: the reference host. It loads the plug-in by name at run time and
// drives it only through its exports, the way an imaging host does: TIFF to
// BMP and back in every compression, pages, the alpha plane and the
// streaming calls, with a progress bar on a terminal.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "bmp.h"
#include "plugin.h"
#include "settings.h"

#ifndef IXO_VERSION
#define IXO_VERSION "unknown"
#endif

namespace {

Plugin ixo;

const char kUsage[] =
    "usage: ixohost [--plugin PATH] [--settings FILE.ini] [--baseline] COMMAND ...\n"
    "       ixohost --help | --version\n"
    "  cap                                  the plug-in's capability record\n"
    "  info FILE.tif                        every page's image description\n"
    "  pages FILE.tif                       number of pages\n"
    "  decode IN.tif OUT.bmp [--page N] [--alpha OUT-alpha.bmp]\n"
    "                                       read a page (first page: 0) into a BMP file;\n"
    "                                       with --alpha, a 32-bit RGBA image's alpha too\n"
    "  lines IN.tif OUT.bmp                 read an uncompressed image line by line\n"
    "  encode IN.bmp OUT.tif [--compress C] [--quality Q] [--extended-write]\n"
    "         [--deflate-level L] [--append] [--alpha IN-alpha.bmp]\n"
    "                                       write a TIFF file (--append: add a page;\n"
    "                                       --alpha: a 32-bit RGBA image from a 24-bit BMP\n"
    "                                       and an 8-bit grey BMP)\n"
    "  options                              the save-options dialog\n"
    "  stream-decode IN.tif OUT.raw         the rows as the streaming decoder hands them out\n"
    "  stream-encode IN.bmp OUT.tif [--subformat N]   write through the streaming encoder\n"
    "C: none packbits lzw g3 g4 jpeg ycbcr deflate. Without --compress, the choice is the\n"
    "one in the settings file (see options); the default settings file is\n"
    "ixohost-settings.ini in the temporary folder. Q: JPEG quality 0-99 (default 75).\n"
    "--extended-write sets ExtendedWrite=1: LZW and Deflate with the predictor, compressed\n"
    "saves in strips coded on all processors; deflate turns it on (it needs it).\n"
    "L: the Deflate level, 1-12 (default 6).\n"
    "Only options changes the settings file. Every other command hands the plug-in a\n"
    "private copy of it in the temporary folder, removed when the command ends, with\n"
    "ExtendedRead=1 (extended reading: LZW, Deflate, predictors, tiles, BigTIFF and more\n"
    "layouts) in section TIFF, or ExtendedRead=0 with --baseline (baseline files only),\n"
    "and the choice of --compress, --quality, --extended-write and --deflate-level.\n"
    "16-bit grey and 48-bit colour are not BMP formats: decode writes them as 8-bit\n"
    "grey and 24-bit colour from the high byte of each sample.\n"
    "Exit status: 0 done, 1 the plug-in or a file failed, 2 usage.\n";

int Fail(const std::string &text) {
  fprintf(stderr, "ixohost: %s\n", text.c_str());
  return 1;
}

// The host's words for the plug-in's failure categories.
const char *CategoryText(int32_t category) {
  switch (category) {
    case 1: return "memory could not be had";
    case 2: return "invalid file handle";
    case 3: return "the file could not be written";
    case 4: return "the file's format or content is not acceptable";
    case 5: return "an LZW image cannot give its alpha plane";
    default: return "no reason recorded";
  }
}

int FailPlugin(const std::string &what) {
  int32_t category = ixo.GetError();
  int32_t code = ixo.GetErrorCode();
  std::string text = what + " failed: " + CategoryText(category) + " (ixoGetError " +
                     std::to_string(category) + ", ixoGetErrorCode " + std::to_string(code);
  if (code == -13) text += ": subformat not accepted";
  return Fail(text + ")");
}

int32_t WINAPI ProgressBar(int32_t first, int32_t last, int32_t current) {
  int32_t span = last > first ? last - first : 1;
  int percent = (int)((int64_t)(current - first) * 100 / span);
  int filled = percent * 40 / 100;
  fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
          40 - filled, "", percent);
  if (current == last) fprintf(stderr, "\n");
  return 0;
}

void WatchProgress() {
  if (isatty(fileno(stderr))) ixo.SetWaitingCallback(ProgressBar);
}

// The settings file of the command line (or the default one) is the plug-in
// family's shared file, with the sections of every other plug-in in it. Only
// options, whose job is to change it, hands it to the plug-in, which replaces
// the file whole when the dialog saves. Every other command hands the
// plug-in a private copy with ixohost's keys set in it, so that a write that
// fails half-way (a full disk) cannot cost the shared file its content.
std::string settingsPath;
// The file the plug-in reads during this command.
std::string pluginSettings;

const char kSettingsSection[] = "TIFF";

std::string DefaultSettings() { return TemporaryFolder() + "ixohost-settings.ini"; }

bool HandSettings(const std::string &path, std::string *error) {
  const char *kept = ixo.SetDedizoIniPath(path.c_str());
  // The plug-in cuts a path it has no room for; it would read another file.
  if (!kept || path != kept) {
    *error = "the settings path " + path + " is longer than the plug-in takes";
    return false;
  }
  pluginSettings = path;
  return true;
}

// The copy for every command but options, with the reading mode set.
bool UseSettingsCopy(SettingsCopy *copy, bool baseline, std::string *error) {
  if (!copy->Make(settingsPath, error)) return false;
  if (!SetIniValue(copy->Path(), kSettingsSection, "ExtendedRead", baseline ? "0" : "1")) {
    *error = "cannot write the copy " + copy->Path() + " of the settings file";
    return false;
  }
  return HandSettings(copy->Path(), error);
}

// What a save asks of the plug-in beyond the settings file's own choice.
struct SaveChoice {
  std::string compression;  // empty: the settings file's CompressType
  int quality = 75;
  bool extendedWrite = false;  // set ExtendedWrite=1 (Deflate asks for it too)
  std::string deflateLevel;    // empty: the settings file's DeflateLevel
};

bool UseCompression(const SaveChoice &choice, std::string *error) {
  static const std::map<std::string, int> kChoices = {
      {"none", 0}, {"packbits", 1}, {"lzw", 2},  {"g3", 3},     {"g4", 4},
      {"jpeg", 5}, {"ycbcr", 6},    {"deflate", 7}};
  const std::string &name = choice.compression;
  bool extended = choice.extendedWrite || name == "deflate";
  if (!choice.deflateLevel.empty()) {
    int level = atoi(choice.deflateLevel.c_str());
    if (level < 1 || level > 12 || std::to_string(level) != choice.deflateLevel) {
      *error = "--deflate-level takes 1 to 12, not " + choice.deflateLevel;
      return false;
    }
  }
  auto found = kChoices.find(name);
  if (!name.empty() && found == kChoices.end()) {
    *error = "unknown compression " + name;
    return false;
  }
  const std::string cannot = "cannot write the copy " + pluginSettings + " of the settings file";
  if (extended && !SetIniValue(pluginSettings, kSettingsSection, "ExtendedWrite", "1")) {
    *error = cannot;
    return false;
  }
  if (!choice.deflateLevel.empty() &&
      !SetIniValue(pluginSettings, kSettingsSection, "DeflateLevel", choice.deflateLevel)) {
    *error = cannot;
    return false;
  }
  if (name.empty()) return true;
  const std::string number = std::to_string(found->second);
  // The Korean resources name the key differently ("압축유형"); write both.
  const char kKoreanKey[] = "\xEC\x95\x95\xEC\xB6\x95\xEC\x9C\xA0\xED\x98\x95";
  if (SetIniValue(pluginSettings, kSettingsSection, "CompressType", number) &&
      SetIniValue(pluginSettings, kSettingsSection, kKoreanKey, number) &&
      SetIniValue(pluginSettings, "JPEG", "QFACTOR", std::to_string(choice.quality)))
    return true;
  *error = cannot;
  return false;
}

// A packed DIB in movable memory, the way the host hands images over.
struct PackedDib {
  HGLOBAL block = nullptr;
  uint8_t *base = nullptr;
  int32_t size = 0;
  int32_t offset = 0;
  ~PackedDib() {
    if (block) {
      ixo.GlobalUnlock(block);
      ixo.GlobalFree(block);
    }
  }
  bool Allocate(int32_t headerBytes, int64_t bitsBytes) {
    if (bitsBytes < 0 || headerBytes + bitsBytes > INT32_MAX) return false;
    size = (int32_t)(headerBytes + bitsBytes);
    offset = headerBytes;
    block = ixo.GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
    if (!block) return false;
    base = static_cast<uint8_t *>(ixo.GlobalLock(block));
    return base != nullptr;
  }
  // The plug-in locks the block itself.
  PixelStore Store() {
    ixo.GlobalUnlock(block);
    return PixelStore{size, kStoreMemoryHandle, (uintptr_t)block};
  }
  void Relock() { base = static_cast<uint8_t *>(ixo.GlobalLock(block)); }
};

std::vector<Rgb> PaletteColours(HPALETTE palette) {
  std::vector<Rgb> colours;
  if (!palette) return colours;
  UINT count = ixo.GetPaletteEntries(palette, 0, 0, nullptr);
  std::vector<PALETTEENTRY> entries(count);
  if (count) ixo.GetPaletteEntries(palette, 0, count, entries.data());
  for (const PALETTEENTRY &e : entries) colours.push_back(Rgb{e.peBlue, e.peGreen, e.peRed, 0});
  return colours;
}

void PrintInfo(const ImageInfo &info, int32_t result) {
  printf("result %d%s\ntype %d\nwidth %d\nheight %d\nlineBytes %d\nbitCount %d\n"
         "xResolution %d\nyResolution %d\npresetA %d\npresetB %d\nformatNumber %d\n"
         "presetC %d\n",
         result, result == 3 ? " (a 32-bit image reported as 24-bit)" : "", info.type,
         info.width, info.height, info.lineBytes, info.bitCount, info.xResolution,
         info.yResolution, info.presetA, info.presetB, info.formatNumber, info.presetC);
  std::vector<Rgb> colours = PaletteColours(info.palette);
  printf("palette %u entries", (unsigned)colours.size());
  for (size_t i = 0; i < colours.size() && i < 8; ++i)
    printf("%s(%d,%d,%d)", i ? " " : ": ", colours[i].red, colours[i].green, colours[i].blue);
  printf("%s\n", colours.size() > 8 ? " ..." : "");
}

int CommandCap() {
  uint8_t record[IXO_CAPABILITY_BYTES];
  ixo.GetCap(record);
  for (int i = 0; i < IXO_CAPABILITY_BYTES; ++i) printf("%02x%s", record[i], i % 16 == 15 ? "\n" : " ");
  printf("\nformat \"%s\", module \"%s\"\n", (const char *)record, (const char *)record + 25);
  return 0;
}

// A palette the header gave the host, deleted when the host is done with it.
struct OwnedPalette {
  HPALETTE palette;
  explicit OwnedPalette(HPALETTE p) : palette(p) {}
  OwnedPalette(const OwnedPalette &) = delete;
  OwnedPalette &operator=(const OwnedPalette &) = delete;
  ~OwnedPalette() {
    if (palette) ixo.DeleteObject(palette);
  }
};

int32_t ReadHeaderOf(int32_t file, ImageInfo *info, int32_t page) {
  memset(info, 0, sizeof *info);
  return page == 0 ? ixo.ReadHeader(file, info, 1) : ixo.ReadHeaderM(file, info, 1, page);
}

int CommandInfo(const std::string &path) {
  int32_t file = OpenForReading(path);
  if (file == -1) return Fail("cannot open " + path);
  int32_t pages = ixo.GetImgCount(file);
  printf("pages %d\n", pages);
  int failed = 0;
  for (int32_t page = 0; page < (pages > 0 ? pages : 1); ++page) {
    ImageInfo info;
    int32_t result = ReadHeaderOf(file, &info, page);
    printf("-- page %d\n", page);
    if (!result) {
      failed = FailPlugin("reading the header of page " + std::to_string(page));
      continue;
    }
    PrintInfo(info, result);
    if (info.palette) ixo.DeleteObject(info.palette);
  }
  CloseFile(file);
  return failed;
}

int CommandPages(const std::string &path) {
  int32_t file = OpenForReading(path);
  if (file == -1) return Fail("cannot open " + path);
  int32_t pages = ixo.GetImgCount(file);
  CloseFile(file);
  if (!pages) return FailPlugin("counting pages");
  printf("%d\n", pages);
  return 0;
}

// What the plug-in delivers as a BMP: 16- and 48-bit rows keep the high
// byte of each (most significant first) sample.
Bitmap ToBitmap(const ImageInfo &info, const uint8_t *bits) {
  Bitmap out;
  out.width = info.width;
  out.height = info.height;
  out.xPelsPerMeter = (int32_t)(info.xResolution / 0.0254 + 0.5);
  out.yPelsPerMeter = (int32_t)(info.yResolution / 0.0254 + 0.5);
  int32_t samples = info.bitCount == 16 ? 1 : info.bitCount == 48 ? 3 : 0;
  out.bitCount = samples == 1 ? 8 : samples == 3 ? 24 : info.bitCount;
  out.colours = PaletteColours(info.palette);
  if (samples == 1) {
    out.colours.clear();
    for (int i = 0; i < 256; ++i) out.colours.push_back(Rgb{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0});
  }
  int32_t rowBytes = out.RowBytes();
  out.bits.assign((size_t)rowBytes * out.height, 0);
  for (int32_t row = 0; row < out.height; ++row) {
    const uint8_t *from = bits + (size_t)info.lineBytes * row;
    uint8_t *to = &out.bits[(size_t)rowBytes * row];
    if (samples) {
      for (int32_t i = 0; i < info.width * samples; ++i) to[i] = from[2 * i];
    } else {
      memcpy(to, from, (size_t)rowBytes);
    }
  }
  return out;
}

int DecodePlain(const std::string &in, const std::string &out, int32_t page) {
  int32_t file = OpenForReading(in);
  if (file == -1) return Fail("cannot open " + in);
  ImageInfo info;
  int32_t result = ReadHeaderOf(file, &info, page);
  OwnedPalette palette(info.palette);
  if (!result) {
    CloseFile(file);
    return FailPlugin("reading the header");
  }
  PackedDib dib;
  int32_t headerBytes = 40 + 4 * (info.bitCount <= 8 ? (1 << info.bitCount) : 0);
  if (!dib.Allocate(headerBytes, (int64_t)info.lineBytes * info.height)) {
    CloseFile(file);
    return Fail("out of memory");
  }
  PixelStore store = dib.Store();
  WatchProgress();
  int32_t ok = ixo.ReadDIBImg(file, &store, dib.offset);
  CloseFile(file);
  if (!ok) return FailPlugin("reading the pixels");
  dib.Relock();
  Bitmap bitmap = ToBitmap(info, dib.base + dib.offset);
  std::string error;
  if (!WriteBmp(out, bitmap, &error)) return Fail(error);
  return 0;
}

bool IsGreyRamp(const std::vector<Rgb> &colours) {
  size_t n = colours.size();
  if (n < 2) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t level = (uint8_t)(i * 255 / (n - 1));
    if (colours[i].red != level || colours[i].green != level || colours[i].blue != level)
      return false;
  }
  return true;
}

// The host's description of a bitmap for the header writers.
bool DescribeBitmap(const Bitmap &bitmap, ImageInfo *info) {
  memset(info, 0, sizeof *info);
  info->width = bitmap.width;
  info->height = bitmap.height;
  info->bitCount = bitmap.bitCount;
  info->lineBytes = bitmap.RowBytes();
  info->xResolution = (int32_t)(bitmap.xPelsPerMeter * 0.0254 + 0.5);
  info->yResolution = (int32_t)(bitmap.yPelsPerMeter * 0.0254 + 0.5);
  info->presetA = info->presetB = -1;
  info->formatNumber = 6;
  info->presetC = 1;
  bool grey = IsGreyRamp(bitmap.colours);
  switch (bitmap.bitCount) {
    case 1: info->type = kImageBilevel; break;
    case 4: info->type = grey ? kImageGrey4 : kImagePalette4; break;
    case 8: info->type = grey ? kImageGrey8 : kImagePalette8; break;
    case 24: info->type = kImageRgb24; break;
    default: return false;
  }
  if (!bitmap.colours.empty()) {
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 4 * bitmap.colours.size());
    LOGPALETTE *palette = reinterpret_cast<LOGPALETTE *>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = (WORD)bitmap.colours.size();
    for (size_t i = 0; i < bitmap.colours.size(); ++i) {
      palette->palPalEntry[i].peRed = bitmap.colours[i].red;
      palette->palPalEntry[i].peGreen = bitmap.colours[i].green;
      palette->palPalEntry[i].peBlue = bitmap.colours[i].blue;
      palette->palPalEntry[i].peFlags = 0;
    }
    info->palette = ixo.CreatePalette(palette);
  }
  return true;
}

int EncodePlain(const std::string &in, const std::string &out, const SaveChoice &choice,
                bool append) {
  Bitmap bitmap;
  std::string error;
  if (!ReadBmp(in, &bitmap, &error)) return Fail(error);
  if (!UseCompression(choice, &error)) return Fail(error);
  ImageInfo info;
  if (!DescribeBitmap(bitmap, &info)) return Fail("only 1, 4, 8 and 24-bit BMP files are saved");
  PackedDib dib;
  if (!dib.Allocate(40, (int64_t)bitmap.bits.size())) return Fail("out of memory");
  memcpy(dib.base + dib.offset, bitmap.bits.data(), bitmap.bits.size());
  PixelStore store = dib.Store();
  int32_t file = OpenForWriting(out, !append);
  if (file == -1) return Fail("cannot open " + out);
  int32_t ok = append ? ixo.SaveHeaderM(file, &info, 0, 0) : ixo.SaveHeader(file, &info, 0, 0);
  if (ok) {
    WatchProgress();
    ok = ixo.SaveDIBImg(file, &store, dib.offset);
  }
  CloseFile(file);
  if (info.palette) ixo.DeleteObject(info.palette);
  return ok ? 0 : FailPlugin("saving");
}

// An alpha plane as an 8-bit grey BMP; the plane's rows are bottom-up and
// padded to four bytes like the BMP's.
bool WriteAlphaBmp(const std::string &path, int32_t width, int32_t height,
                   const std::vector<uint8_t> &plane, std::string *error) {
  Bitmap grey;
  grey.width = width;
  grey.height = height;
  grey.bitCount = 8;
  for (int i = 0; i < 256; ++i) grey.colours.push_back(Rgb{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0});
  grey.bits = plane;
  return WriteBmp(path, grey, error);
}

bool ReadAlphaBmp(const std::string &path, int32_t width, int32_t height,
                  std::vector<uint8_t> *plane, std::string *error) {
  Bitmap grey;
  if (!ReadBmp(path, &grey, error)) return false;
  if (grey.bitCount != 8 || grey.width != width || grey.height != height) {
    *error = path + " is not an 8-bit BMP of the image's size";
    return false;
  }
  // The grey level of each pixel's colour entry is its alpha.
  plane->resize(grey.bits.size());
  for (size_t i = 0; i < grey.bits.size(); ++i) {
    uint8_t index = grey.bits[i];
    (*plane)[i] = index < grey.colours.size() ? grey.colours[index].red : index;
  }
  return true;
}

int DecodeWithAlpha(const std::string &in, const std::string &out, const std::string &alpha) {
  int32_t file = OpenForReading(in);
  if (file == -1) return Fail("cannot open " + in);
  ImageInfo info;
  int32_t result = ReadHeaderOf(file, &info, 0);
  OwnedPalette palette(info.palette);
  if (result != 3) {
    CloseFile(file);
    return Fail("not a 32-bit RGBA image");
  }
  PackedDib dib, plane;
  int32_t planeStride = (info.width + 3) & ~3;
  if (!dib.Allocate(40, (int64_t)info.lineBytes * info.height) ||
      !plane.Allocate(0, (int64_t)planeStride * info.height)) {
    CloseFile(file);
    return Fail("out of memory");
  }
  PixelStore store = dib.Store();
  PixelStore alphaStore = plane.Store();
  WatchProgress();
  int32_t ok = ixo.ReadImageWithAlpha(file, &store, dib.offset, &alphaStore, 0);
  CloseFile(file);
  if (!ok) return FailPlugin("reading the pixels");
  dib.Relock();
  plane.Relock();
  // The plane holds 255 minus the file's alpha.
  std::vector<uint8_t> fileAlpha((size_t)planeStride * info.height);
  for (size_t i = 0; i < fileAlpha.size(); ++i) fileAlpha[i] = (uint8_t)(255 - plane.base[i]);
  std::string error;
  if (!WriteBmp(out, ToBitmap(info, dib.base + dib.offset), &error)) return Fail(error);
  if (!WriteAlphaBmp(alpha, info.width, info.height, fileAlpha, &error)) return Fail(error);
  return 0;
}

int EncodeWithAlpha(const std::string &in, const std::string &alpha, const std::string &out) {
  Bitmap bitmap;
  std::string error;
  if (!ReadBmp(in, &bitmap, &error)) return Fail(error);
  if (bitmap.bitCount != 24) return Fail("the colour image must be a 24-bit BMP");
  std::vector<uint8_t> fileAlpha;
  if (!ReadAlphaBmp(alpha, bitmap.width, bitmap.height, &fileAlpha, &error)) return Fail(error);
  PackedDib dib, plane;
  if (!dib.Allocate(40, (int64_t)bitmap.bits.size()) ||
      !plane.Allocate(0, (int64_t)fileAlpha.size()))
    return Fail("out of memory");
  memcpy(dib.base + dib.offset, bitmap.bits.data(), bitmap.bits.size());
  for (size_t i = 0; i < fileAlpha.size(); ++i) plane.base[i] = (uint8_t)(255 - fileAlpha[i]);
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = bitmap.width;
  header.biHeight = bitmap.height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biXPelsPerMeter = bitmap.xPelsPerMeter;
  header.biYPelsPerMeter = bitmap.yPelsPerMeter;
  PixelStore store = dib.Store();
  PixelStore alphaStore = plane.Store();
  int32_t file = OpenForWriting(out, true);
  if (file == -1) return Fail("cannot open " + out);
  int32_t ok = ixo.SaveHeaderWithAlpha(file, &header);
  if (ok) {
    WatchProgress();
    ok = ixo.SaveImageWithAlpha(file, &store, dib.offset, &alphaStore, 0);
  }
  CloseFile(file);
  return ok ? 0 : FailPlugin("saving");
}

int CommandLines(const std::string &in, const std::string &out) {
  int32_t file = OpenForReading(in);
  if (file == -1) return Fail("cannot open " + in);
  ImageInfo info;
  int32_t result = ReadHeaderOf(file, &info, 0);
  OwnedPalette palette(info.palette);
  if (!result) {
    CloseFile(file);
    return FailPlugin("reading the header");
  }
  if (ixo.IsCompress()) {
    CloseFile(file);
    return Fail(in + " is compressed: its lines cannot be read one by one");
  }
  std::vector<uint8_t> bits((size_t)info.lineBytes * info.height + 4, 0);
  int failed = 0;
  // Lines come top row first; each is positioned first, since strips need
  // not follow one another in the file.
  for (int32_t row = 0; row < info.height && !failed; ++row) {
    if (!ixo.SkipDIBImgLine(file, 0) ||
        !ixo.ReadCurDIBImgLine(file, &bits[(size_t)info.lineBytes * (info.height - 1 - row)]))
      failed = FailPlugin("reading line " + std::to_string(row));
  }
  CloseFile(file);
  if (!failed) {
    std::string error;
    if (!WriteBmp(out, ToBitmap(info, bits.data()), &error)) failed = Fail(error);
  }
  return failed;
}

int CommandOptions() {
  int32_t result = ixo.SetSaveOption(0);
  printf("dialog result %d, subformat %d, settings in %s\n", result, ixo.GetSubformat(0),
         settingsPath.c_str());
  return result == 1 || result == 2 ? 0 : 1;
}

struct RowSink {
  FILE *out;
  int32_t rows;
  int32_t rowBytes;
};

int32_t __cdecl TakeRow(const uint8_t *row, intptr_t value, int32_t index, int32_t zero) {
  (void)index;
  (void)zero;
  RowSink *sink = reinterpret_cast<RowSink *>(value);
  fwrite(row, 1, (size_t)sink->rowBytes, sink->out);
  ++sink->rows;
  return 0;
}

int CommandStreamDecode(const std::string &in, const std::string &out) {
  int32_t file = OpenForReading(in);
  if (file == -1) return Fail("cannot open " + in);
  ImageInfo info;
  int32_t result = ReadHeaderOf(file, &info, 0);
  OwnedPalette palette(info.palette);
  if (!result) {
    CloseFile(file);
    return FailPlugin("reading the header");
  }
  RowSink sink{fopen(out.c_str(), "wb"), 0, (int32_t)(((int64_t)info.width * info.bitCount + 7) / 8)};
  if (info.bitCount == 24) {
    // The second header read gives a palette of its own.
    result = ReadHeaderOf(file, &info, 0);
    OwnedPalette again(info.palette);
    if (result == 3) sink.rowBytes = info.width * 4;
  }
  if (!sink.out) {
    CloseFile(file);
    return Fail("cannot create " + out);
  }
  int32_t ok = ixo.DecodeImg(file, 0, 0, TakeRow, (intptr_t)&sink, 0);
  CloseFile(file);
  fclose(sink.out);
  if (!ok) return FailPlugin("decoding");
  printf("rows %d\nbytes per row %d\n", sink.rows, sink.rowBytes);
  return 0;
}

struct RowSource {
  const Bitmap *bitmap;
};

int32_t __cdecl GiveRow(intptr_t value, uint8_t *row, int32_t index, int32_t zero) {
  (void)zero;
  const Bitmap &bitmap = *reinterpret_cast<RowSource *>(value)->bitmap;
  int32_t packed = (int32_t)(((int64_t)bitmap.width * bitmap.bitCount + 7) / 8);
  // Rows are asked for top row first; the bitmap is bottom-up.
  memcpy(row, &bitmap.bits[(size_t)bitmap.RowBytes() * (bitmap.height - 1 - index)], packed);
  return 0;
}

int CommandStreamEncode(const std::string &in, const std::string &out, int32_t subformat) {
  Bitmap bitmap;
  std::string error;
  if (!ReadBmp(in, &bitmap, &error)) return Fail(error);
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = bitmap.width;
  header.biHeight = bitmap.height;
  header.biPlanes = 1;
  header.biBitCount = (WORD)bitmap.bitCount;
  header.biXPelsPerMeter = bitmap.xPelsPerMeter;
  header.biYPelsPerMeter = bitmap.yPelsPerMeter;
  int32_t file = OpenForWriting(out, true);
  if (file == -1) return Fail("cannot open " + out);
  RowSource source{&bitmap};
  // The encoder closes the file when it has written it.
  int32_t ok = ixo.EncodeImg(file, &header, subformat, GiveRow, (intptr_t)&source);
  if (!ok) {
    CloseFile(file);
    return FailPlugin("encoding");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Options with a value may stand anywhere; what remains is the command and
  // its files.
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  const std::vector<std::string> valued = {"--plugin", "--settings", "--quality", "--compress",
                                           "--page", "--alpha", "--subformat",
                                           "--deflate-level"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--append" || arg == "--baseline" || arg == "--extended-write") {
      options[arg] = "1";
    } else if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      if (i + 1 >= argc) return Fail(arg + " needs a value") + 1;
      options[arg] = argv[++i];
    } else {
      args.push_back(arg);
    }
  }
  for (const std::string &arg : args) {
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      printf("ixohost %s\n", IXO_VERSION);
      return 0;
    }
  }
  if (args.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  auto option = [&](const char *name) {
    auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
  };
  settingsPath = option("--settings");
  if (settingsPath.empty()) settingsPath = DefaultSettings();
  int quality = option("--quality").empty() ? 75 : atoi(option("--quality").c_str());
  int32_t page = (int32_t)atoi(option("--page").c_str());
  std::string error;
  if (!LoadPlugin(option("--plugin"), &ixo, &error)) return Fail(error);
  const std::string &command = args[0];
  SettingsCopy copy;
  if (command == "options" ? !HandSettings(settingsPath, &error)
                           : !UseSettingsCopy(&copy, !option("--baseline").empty(), &error))
    return Fail(error);
  size_t n = args.size();
  if (command == "cap" && n == 1) return CommandCap();
  if (command == "info" && n == 2) return CommandInfo(args[1]);
  if (command == "pages" && n == 2) return CommandPages(args[1]);
  if (command == "decode" && n == 3) {
    if (!option("--alpha").empty()) return DecodeWithAlpha(args[1], args[2], option("--alpha"));
    return DecodePlain(args[1], args[2], page);
  }
  if (command == "lines" && n == 3) return CommandLines(args[1], args[2]);
  if (command == "encode" && n == 3) {
    if (!option("--alpha").empty()) return EncodeWithAlpha(args[1], option("--alpha"), args[2]);
    SaveChoice choice;
    choice.compression = option("--compress");
    choice.quality = quality;
    choice.extendedWrite = !option("--extended-write").empty();
    choice.deflateLevel = option("--deflate-level");
    return EncodePlain(args[1], args[2], choice, !option("--append").empty());
  }
  if (command == "options" && n == 1) return CommandOptions();
  if (command == "stream-decode" && n == 3) return CommandStreamDecode(args[1], args[2]);
  if (command == "stream-encode" && n == 3)
    return CommandStreamEncode(args[1], args[2], (int32_t)atoi(option("--subformat").c_str()));
  fputs(kUsage, stderr);
  return 2;
}
