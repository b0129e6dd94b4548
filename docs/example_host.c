/* example_host: a complete host of the TIFF plug-in RIDORU32, for both builds.
 *
 *   example_host IN.tif OUT.tif COMPRESSION [PAGE]
 *
 * It loads the plug-in by name at run time, reads page PAGE (default 0) of
 * IN.tif into a packed DIB in memory while it reports progress, and saves the
 * DIB as OUT.tif in COMPRESSION, the settings file's CompressType: 0 none,
 * 1 PackBits, 2 LZW, 3 CCITT Group 3, 4 CCITT Group 4, 5 JPEG, 6 YCbCr.
 * On a failure it prints the plug-in's error values. Exit status: 0 done,
 * 1 failed, 2 usage.
 *
 * Build on Linux:   cc example_host.c $(pkg-config --cflags ridoru32) -ldl
 * Build for Windows: i686-w64-mingw32-gcc example_host.c -I include -lgdi32
 * (docs/hosts.md walks through it.) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ridoru32.h"

/* ---------------------------------------------------------------- platform
 * The only part that differs: how the library is loaded and how files are
 * opened. The plug-in takes a file handle as a 32-bit value. */
#ifdef _WIN32
#include <windows.h>

typedef HMODULE Library;
static Library OpenPlugin(void) { return LoadLibraryA("ridoru32.dll"); }
static void *Export(Library library, const char *name) {
  return (void *)GetProcAddress(library, name);
}
static int32_t OpenFileFor(const char *path, int writing) {
  HANDLE h = CreateFileA(path, writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         writing ? 0 : FILE_SHARE_READ, NULL,
                         writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  return h == INVALID_HANDLE_VALUE ? -1 : (int32_t)(intptr_t)h;
}
static void CloseFileHandle(int32_t file) { CloseHandle((HANDLE)(intptr_t)file); }
/* The profile functions look for a name without a folder in the Windows
 * folder, so the settings file is named by its full path. */
static int FullPath(const char *name, char *out, size_t size) {
  return _fullpath(out, name, size) != NULL;
}
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

typedef void *Library;
/* By its SONAME, through the loader's search path (this program's RUNPATH,
 * LD_LIBRARY_PATH, the system folders). */
static Library OpenPlugin(void) { return dlopen("libridoru32.so.1", RTLD_NOW); }
static void *Export(Library library, const char *name) { return dlsym(library, name); }
static int32_t OpenFileFor(const char *path, int writing) {
  return open(path, writing ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY, 0644);
}
static void CloseFileHandle(int32_t file) { close(file); }
static int FullPath(const char *name, char *out, size_t size) {
  char folder[512];
  int n;
  if (name[0] == '/') {
    n = snprintf(out, size, "%s", name);
  } else {
    if (!getcwd(folder, sizeof folder)) return 0;
    n = snprintf(out, size, "%s/%s", folder, name);
  }
  return n > 0 && (size_t)n < size;
}
#endif

/* ---------------------------------------------------------------- exports
 * The exports this host uses, bound by name. On Windows the palette
 * functions are GDI's; on Linux the plug-in exports them. */
static struct {
  int32_t(WINAPI *GetImgCount)(int32_t);
  int32_t(WINAPI *ReadHeaderM)(int32_t, ImageInfo *, int32_t, int32_t);
  int32_t(WINAPI *ReadDIBImg)(int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *SaveHeader)(int32_t, ImageInfo *, int32_t, int32_t);
  int32_t(WINAPI *SaveDIBImg)(int32_t, PixelStore *, int32_t);
  IxoWaitingCallback(WINAPI *SetWaitingCallback)(IxoWaitingCallback);
  char *(WINAPI *SetDedizoIniPath)(const char *);
  int32_t(WINAPI *GetError)(void);
  int32_t(WINAPI *GetErrorCode)(void);
  UINT(WINAPI *GetPaletteEntries)(HPALETTE, UINT, UINT, PALETTEENTRY *);
  BOOL(WINAPI *DeleteObject)(HGDIOBJ);
} ixo;

static int BindPlugin(void) {
  struct {
    const char *name;
    void **slot;
  } table[] = {
      {"ixoGetImgCount", (void **)&ixo.GetImgCount},
      {"ixoReadHeaderM", (void **)&ixo.ReadHeaderM},
      {"ixoReadDIBImg", (void **)&ixo.ReadDIBImg},
      {"ixoSaveHeader", (void **)&ixo.SaveHeader},
      {"ixoSaveDIBImg", (void **)&ixo.SaveDIBImg},
      {"ixoSetWaitingCallback", (void **)&ixo.SetWaitingCallback},
      {"ixoSetDedizoIniPath", (void **)&ixo.SetDedizoIniPath},
      {"ixoGetError", (void **)&ixo.GetError},
      {"ixoGetErrorCode", (void **)&ixo.GetErrorCode},
#ifndef _WIN32
      {"GetPaletteEntries", (void **)&ixo.GetPaletteEntries},
      {"DeleteObject", (void **)&ixo.DeleteObject},
#endif
  };
  Library library = OpenPlugin();
  if (!library) {
    fprintf(stderr, "example_host: the plug-in cannot be loaded\n");
    return 0;
  }
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    *table[i].slot = Export(library, table[i].name);
    if (!*table[i].slot) {
      fprintf(stderr, "example_host: the plug-in lacks %s\n", table[i].name);
      return 0;
    }
  }
#ifdef _WIN32
  ixo.GetPaletteEntries = GetPaletteEntries;
  ixo.DeleteObject = DeleteObject;
#endif
  return 1;
}

/* ---------------------------------------------------------------- errors
 * After a 0 result the plug-in keeps the failure's category (ixoGetError)
 * and, for a refused subformat number, a negative code (ixoGetErrorCode). */
static int Failed(const char *what) {
  static const char *const kCategories[] = {
      "no reason recorded", "memory could not be had", "invalid file handle",
      "the file could not be written", "the file's format or content is not acceptable",
      "an LZW image has no alpha plane to read"};
  int32_t category = ixo.GetError();
  const char *text = category >= 0 && category <= 5 ? kCategories[category] : "unknown";
  fprintf(stderr, "example_host: %s failed: %s (ixoGetError %d, ixoGetErrorCode %d)\n", what,
          text, (int)category, (int)ixo.GetErrorCode());
  return 1;
}

/* ---------------------------------------------------------------- progress
 * Called at the start, every few rows and at the end of a read or save whose
 * DIB is larger than 768 KB; returning nonzero would stop the operation. */
static int32_t progressCalls;

static int32_t WINAPI ShowProgress(int32_t first, int32_t last, int32_t current) {
  int32_t span = last > first ? last - first : 1;
  ++progressCalls;
  fprintf(stderr, "\r%3d%%", (int)((int64_t)(current - first) * 100 / span));
  if (current == last) fprintf(stderr, "\n");
  return 0;
}

/* ---------------------------------------------------------------- settings
 * The compression of a save is CompressType in section [TIFF] of the
 * settings file, read again by every save. ExtendedRead=1 lets the reader take
 * LZW, Deflate, tiles and the other layouts beyond the baseline. */
static int WriteSettings(const char *path, int compression) {
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "[TIFF]\r\nCompressType=%d\r\nExtendedRead=1\r\n", compression);
  return fclose(f) == 0;
}

/* ---------------------------------------------------------------- the DIB
 * A packed DIB: BITMAPINFOHEADER, colour table, then the rows bottom-up,
 * each ImageInfo.lineBytes long. */
typedef struct {
  uint8_t *block;
  int32_t size;
  int32_t bitsOffset;
} Dib;

static int MakeDib(const ImageInfo *info, Dib *dib) {
  int32_t colours = info->bitCount <= 8 ? 1 << info->bitCount : 0;
  int64_t bits = (int64_t)info->lineBytes * info->height;
  dib->bitsOffset = (int32_t)sizeof(BITMAPINFOHEADER) + 4 * colours;
  if (info->lineBytes <= 0 || info->height <= 0 || bits > INT32_MAX - dib->bitsOffset) return 0;
  dib->size = dib->bitsOffset + (int32_t)bits;
  dib->block = (uint8_t *)calloc(1, (size_t)dib->size);
  if (!dib->block) return 0;

  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = info->width;
  header.biHeight = info->height;
  header.biPlanes = 1;
  header.biBitCount = (WORD)info->bitCount;
  header.biCompression = BI_RGB;
  header.biSizeImage = (DWORD)bits;
  header.biXPelsPerMeter = (LONG)(info->xResolution / 0.0254 + 0.5);
  header.biYPelsPerMeter = (LONG)(info->yResolution / 0.0254 + 0.5);
  header.biClrUsed = (DWORD)colours;
  memcpy(dib->block, &header, sizeof header);

  RGBQUAD *table = (RGBQUAD *)(dib->block + sizeof header);
  for (int32_t i = 0; info->palette && i < colours; ++i) {
    PALETTEENTRY entry;
    if (ixo.GetPaletteEntries(info->palette, (UINT)i, 1, &entry) != 1) break;
    table[i].rgbBlue = entry.peBlue;
    table[i].rgbGreen = entry.peGreen;
    table[i].rgbRed = entry.peRed;
  }
  return 1;
}

/* ---------------------------------------------------------------- the host */
static int ReadPage(const char *path, int32_t page, ImageInfo *info, Dib *dib) {
  int32_t file = OpenFileFor(path, 0);
  if (file == -1) {
    fprintf(stderr, "example_host: cannot open %s\n", path);
    return 1;
  }
  /* 1. The header export: the page's description and, asked for, its
   *    palette (ours to delete). The pixel export that follows reads the
   *    image this call described, on the same file. */
  int32_t pages = ixo.GetImgCount(file);
  memset(info, 0, sizeof *info);
  int32_t result = ixo.ReadHeaderM(file, info, 1, page);
  if (!result) {
    CloseFileHandle(file);
    return Failed("reading the header");
  }
  printf("page %d of %d: %d x %d, %d bits%s\n", (int)page, (int)pages, (int)info->width,
         (int)info->height, (int)info->bitCount,
         result == 3 ? " (32-bit RGBA delivered as 24-bit colour)" : "");

  /* 2. A DIB of the size the header gave, described by a PixelStore. */
  if (!MakeDib(info, dib)) {
    CloseFileHandle(file);
    fprintf(stderr, "example_host: no memory for a %d x %d image\n", (int)info->width,
            (int)info->height);
    return 1;
  }
  PixelStore store = {dib->size, kStoreAddress, (uintptr_t)dib->block};

  /* 3. Progress is installed before each operation; the operation removes
   *    it when it ends. */
  progressCalls = 0;
  ixo.SetWaitingCallback(ShowProgress);
  int32_t ok = ixo.ReadDIBImg(file, &store, dib->bitsOffset);
  ixo.SetWaitingCallback(NULL); /* in case this read did not report */
  CloseFileHandle(file);
  if (!ok) return Failed("reading the pixels");
  printf("read into a %d-byte DIB, %d progress reports\n", (int)dib->size, (int)progressCalls);
  return 0;
}

static int SavePage(const char *path, ImageInfo *info, Dib *dib) {
  int32_t file = OpenFileFor(path, 1);
  if (file == -1) {
    fprintf(stderr, "example_host: cannot create %s\n", path);
    return 1;
  }
  PixelStore store = {dib->size, kStoreAddress, (uintptr_t)dib->block};
  /* The header writer checks the compression against the image and writes
   * the directory; the pixel writer then writes the strip. */
  int32_t ok = ixo.SaveHeader(file, info, 0, 0);
  if (ok) {
    progressCalls = 0;
    ixo.SetWaitingCallback(ShowProgress);
    ok = ixo.SaveDIBImg(file, &store, dib->bitsOffset);
    ixo.SetWaitingCallback(NULL);
  }
  CloseFileHandle(file);
  if (!ok) {
    remove(path); /* a failed save may leave a partial file */
    return Failed("saving");
  }
  printf("saved %s, %d progress reports\n", path, (int)progressCalls);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: example_host IN.tif OUT.tif COMPRESSION [PAGE]\n");
    return 2;
  }
  const char *in = argv[1], *out = argv[2];
  int compression = atoi(argv[3]);
  int32_t page = argc == 5 ? (int32_t)atoi(argv[4]) : 0;
  if (!BindPlugin()) return 1;

  /* The settings path comes first: the reads and saves consult the file. */
  /* (The plug-in keeps at most 287 characters of the path.) */
  char settings[288], name[288];
  int n = snprintf(name, sizeof name, "%s.ini", out);
  if (n <= 0 || (size_t)n >= sizeof name || !FullPath(name, settings, sizeof settings)) {
    fprintf(stderr, "example_host: the path of %s is too long\n", out);
    return 1;
  }
  if (!WriteSettings(settings, compression)) {
    fprintf(stderr, "example_host: cannot write %s\n", settings);
    return 1;
  }
  ixo.SetDedizoIniPath(settings);

  ImageInfo info;
  memset(&info, 0, sizeof info);
  Dib dib = {NULL, 0, 0};
  int failed = ReadPage(in, page, &info, &dib);
  if (!failed) failed = SavePage(out, &info, &dib);
  if (info.palette) ixo.DeleteObject(info.palette);
  free(dib.block);
  remove(settings);
  return failed;
}
