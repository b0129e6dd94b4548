// Binding of the two codec libraries of the family. They are looked for by
// bare name first, then in the family's folder under the Windows directory.
// A library that fails to load is tried again at the next start-up call;
// whatever is bound stays bound.
#include "interface/module.h"

#include <string.h>

HMODULE JpegLibrary;
HMODULE CcittLibrary;
JpegEntryPoints JpegEntries;
CcittEntryPoints CcittEntries;
KovJpegReleaseEntry JpegExpandRelease;
KovJpegReleaseEntry JpegCompressRelease;
KovCcittReentrantEntry CcittReentrant;
KovJpegExpandEntry JpegExpandRawOpen;

namespace {

const char *const kJpegNames[] = {
    "KovJPEGCompressBuffer", "KovJPEGCompressOpen",     "KovJPEGCompressData",
    "KovJPEGCompressClose",  "KovJPEGCompressTables",   "KovJPEGExpandReadHeader",
    "KovJPEGExpandOpen",     "KovJPEGExpandData",       "KovJPEGExpandClose"};
const char *const kCcittNames[] = {
    "KovCCITTInitTable",   "KovCCITTCompressBuffer", "KovCCITTCompressOpen",
    "KovCCITTCompressData", "KovCCITTCompressClose", "KovCCITTExpandBuffer",
    "KovCCITTExpandOpen",  "KovCCITTExpandData",     "KovCCITTExpandClose"};
const int kEntryCount = 9;

static_assert(sizeof(JpegEntryPoints) == kEntryCount * sizeof(FARPROC),
              "the JPEG record is nine pointers in table order");
static_assert(sizeof(CcittEntryPoints) == kEntryCount * sizeof(FARPROC),
              "the CCITT record is nine pointers in table order");

HMODULE LoadCodecLibrary(const char *fileName) {
  HMODULE library = LoadLibraryA(fileName);
  if (library) return library;
  char path[MAX_PATH + 32];
  UINT length = GetWindowsDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (lstrlenA(path) + lstrlenA("\\qelmora\\ixo\\") + lstrlenA(fileName) >= (int)sizeof path)
    return nullptr;
  lstrcatA(path, "\\qelmora\\ixo\\");
  lstrcatA(path, fileName);
  return LoadLibraryA(path);
}

// The records are nine code pointers in table order; one routine serves both
// by moving the pointers as bytes.
FARPROC Slot(const void *record, int i) {
  FARPROC entry;
  memcpy(&entry, static_cast<const char *>(record) + i * sizeof(FARPROC), sizeof entry);
  return entry;
}

// Fills every pointer that is still null, in table order.
void ResolveEntries(HMODULE library, const char *const *names, void *record) {
  for (int i = 0; i < kEntryCount; ++i) {
    if (Slot(record, i)) continue;
    FARPROC entry = GetProcAddress(library, names[i]);
    memcpy(static_cast<char *>(record) + i * sizeof(FARPROC), &entry, sizeof entry);
  }
}

int32_t AllBound(const void *record) {
  for (int i = 0; i < kEntryCount; ++i)
    if (!Slot(record, i)) return 0;
  return 1;
}

}  // namespace

int32_t BindCodecLibraries() {
  if (!JpegLibrary) {
    JpegLibrary = LoadCodecLibrary("zadave32.dll");
    if (!JpegLibrary) return 0;
  }
  ResolveEntries(JpegLibrary, kJpegNames, &JpegEntries);
  if (!JpegExpandRelease) {
    FARPROC release = GetProcAddress(JpegLibrary, "KovJPEGExpandRelease");
    memcpy(&JpegExpandRelease, &release, sizeof release);
  }
  if (!JpegCompressRelease) {
    FARPROC release = GetProcAddress(JpegLibrary, "KovJPEGCompressRelease");
    memcpy(&JpegCompressRelease, &release, sizeof release);
  }
  if (!JpegExpandRawOpen) {
    FARPROC rawOpen = GetProcAddress(JpegLibrary, "KovJPEGExpandRawOpen");
    memcpy(&JpegExpandRawOpen, &rawOpen, sizeof rawOpen);
  }
  if (!CcittLibrary) {
    CcittLibrary = LoadCodecLibrary("zoru3432.dll");
    if (!CcittLibrary) return 0;
  }
  ResolveEntries(CcittLibrary, kCcittNames, &CcittEntries);
  if (!CcittReentrant) {
    FARPROC reentrant = GetProcAddress(CcittLibrary, "KovCCITTReentrant");
    memcpy(&CcittReentrant, &reentrant, sizeof reentrant);
  }
  return 1;
}

int32_t CcittBound() { return CcittLibrary && AllBound(&CcittEntries); }
int32_t JpegBound() { return JpegLibrary && AllBound(&JpegEntries); }
