// The plug-in as a host sees it: a library loaded by name at run time and a
// table of its exports, resolved by name. Nothing here links the module.
#ifndef IXOHOST_PLUGIN_H
#define IXOHOST_PLUGIN_H

#include "ridoru32.h"

#include <string>

struct Plugin {
  HPALETTE(WINAPI *ReadPalette)(int32_t);
  int32_t(WINAPI *ReadHeader)(int32_t, ImageInfo *, int32_t);
  int32_t(WINAPI *ReadHeaderM)(int32_t, ImageInfo *, int32_t, int32_t);
  int32_t(WINAPI *ReadDIBImg)(int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *ReadImageWithAlpha)(int32_t, PixelStore *, int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *ReadAlpha)(int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *GetImgCount)(int32_t);
  int32_t(WINAPI *SaveHeader)(int32_t, ImageInfo *, int32_t, int32_t);
  int32_t(WINAPI *SaveHeaderM)(int32_t, ImageInfo *, int32_t, int32_t);
  int32_t(WINAPI *SaveDIBImg)(int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *SaveHeaderWithAlpha)(int32_t, const BITMAPINFOHEADER *);
  int32_t(WINAPI *SaveImageWithAlpha)(int32_t, PixelStore *, int32_t, PixelStore *, int32_t);
  int32_t(WINAPI *DecodeImg)(int32_t, int32_t, int32_t, IxoDecodeRowCallback, intptr_t, int32_t);
  int32_t(WINAPI *EncodeImg)(int32_t, const BITMAPINFOHEADER *, int32_t, IxoEncodeRowCallback,
                             intptr_t);
  int32_t(WINAPI *GetError)(void);
  int32_t(WINAPI *GetErrorCode)(void);
  IxoWaitingCallback(WINAPI *SetWaitingCallback)(IxoWaitingCallback);
  char *(WINAPI *SetDedizoIniPath)(const char *);
  int32_t(WINAPI *SetSubformat)(int32_t);
  int32_t(WINAPI *GetSubformat)(int32_t);
  int32_t(WINAPI *GetCap)(void *);
  int32_t(WINAPI *SetSaveOption)(int32_t);
  int32_t(WINAPI *IsCompress)(void);
  int32_t(WINAPI *SkipDIBImgLine)(int32_t, int32_t);
  int32_t(WINAPI *ReadCurDIBImgLine)(int32_t, uint8_t *);
  // Memory and palettes of the platform the plug-in runs on (on Linux the
  // plug-in's own layer exports them).
  HGLOBAL(WINAPI *GlobalAlloc)(UINT, SIZE_T);
  LPVOID(WINAPI *GlobalLock)(HGLOBAL);
  BOOL(WINAPI *GlobalUnlock)(HGLOBAL);
  HGLOBAL(WINAPI *GlobalFree)(HGLOBAL);
  HPALETTE(WINAPI *CreatePalette)(const LOGPALETTE *);
  UINT(WINAPI *GetPaletteEntries)(HPALETTE, UINT, UINT, PALETTEENTRY *);
  BOOL(WINAPI *DeleteObject)(HGDIOBJ);
};

// Loads the plug-in from path (or, when empty, from beside this program) and
// resolves every export; on failure says why in error.
bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error);

// Files as the host opens them: the plug-in takes the 32-bit handle value.
int32_t OpenForReading(const std::string &path);
int32_t OpenForWriting(const std::string &path, bool truncate);
void CloseFile(int32_t file);

// The temporary folder, with a separator at its end: $TMPDIR or /tmp on
// Linux, the system's temporary folder on Windows.
std::string TemporaryFolder();
// A new folder under the temporary folder that only this user may use, for
// files no other program is to see; its path with a separator at its end,
// or empty when none could be made.
std::string MakePrivateFolder();
// Files of this run that must not outlive it: file, then folder, are
// removed by RemovePrivateFiles, or by an interrupt or a termination request
// that stops the process before that. From here on a write beyond the
// process's file-size limit fails instead of killing the process, so that
// the files are removed then too.
void WatchPrivateFiles(const std::string &file, const std::string &folder);
void RemovePrivateFiles(const std::string &file, const std::string &folder);

#endif
