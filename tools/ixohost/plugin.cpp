// Loading the plug-in and opening files the way a host of either platform
// does. This is the only file of the host that knows which platform it is on.
#include "plugin.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
typedef HMODULE Library;
Library OpenLibrary(const std::string &path) { return LoadLibraryA(path.c_str()); }
void *Symbol(Library library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(library, name));
}
std::string DefaultPath() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n);
  size_t slash = dir.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "ridoru32.dll";
}
std::string LastSystemError() { return "error " + std::to_string(GetLastError()); }
#else
typedef void *Library;
Library OpenLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW); }
void *Symbol(Library library, const char *name) { return dlsym(library, name); }
std::string DefaultPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string();
  size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1);
  std::string beside = dir + "libridoru32.so";
#ifdef IXO_INSTALLED_PLUGIN
  // An installed host lies in bin/, the plug-in in lib/ (the path from the
  // one to the other is fixed when the install tree is laid out).
  if (access(beside.c_str(), F_OK) != 0) return dir + IXO_INSTALLED_PLUGIN;
#endif
  return beside;
}
std::string LastSystemError() {
  const char *text = dlerror();
  return text ? text : "unknown error";
}
#endif

template <typename T>
bool Bind(Library library, const char *name, T *slot, std::string *missing) {
  *slot = reinterpret_cast<T>(Symbol(library, name));
  if (!*slot) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return *slot != nullptr;
}

}  // namespace

bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error) {
  std::string file = path.empty() ? DefaultPath() : path;
  Library library = OpenLibrary(file);
  if (!library) {
    *error = "cannot load " + file + ": " + LastSystemError();
    return false;
  }
  std::string missing;
  Bind(library, "ixoReadPalette", &plugin->ReadPalette, &missing);
  Bind(library, "ixoReadHeader", &plugin->ReadHeader, &missing);
  Bind(library, "ixoReadHeaderM", &plugin->ReadHeaderM, &missing);
  Bind(library, "ixoReadDIBImg", &plugin->ReadDIBImg, &missing);
  Bind(library, "ixoReadImageWithAlpha", &plugin->ReadImageWithAlpha, &missing);
  Bind(library, "ixoReadAlpha", &plugin->ReadAlpha, &missing);
  Bind(library, "ixoGetImgCount", &plugin->GetImgCount, &missing);
  Bind(library, "ixoSaveHeader", &plugin->SaveHeader, &missing);
  Bind(library, "ixoSaveHeaderM", &plugin->SaveHeaderM, &missing);
  Bind(library, "ixoSaveDIBImg", &plugin->SaveDIBImg, &missing);
  Bind(library, "ixoSaveHeaderWithAlpha", &plugin->SaveHeaderWithAlpha, &missing);
  Bind(library, "ixoSaveImageWithAlpha", &plugin->SaveImageWithAlpha, &missing);
  Bind(library, "ixoDecodeImg", &plugin->DecodeImg, &missing);
  Bind(library, "ixoEncodeImg", &plugin->EncodeImg, &missing);
  Bind(library, "ixoGetError", &plugin->GetError, &missing);
  Bind(library, "ixoGetErrorCode", &plugin->GetErrorCode, &missing);
  Bind(library, "ixoSetWaitingCallback", &plugin->SetWaitingCallback, &missing);
  Bind(library, "ixoSetDedizoIniPath", &plugin->SetDedizoIniPath, &missing);
  Bind(library, "ixoSetSubformat", &plugin->SetSubformat, &missing);
  Bind(library, "ixoGetSubformat", &plugin->GetSubformat, &missing);
  Bind(library, "ixoGetCap", &plugin->GetCap, &missing);
  Bind(library, "ixoSetSaveOption", &plugin->SetSaveOption, &missing);
  Bind(library, "ixoIsCompress", &plugin->IsCompress, &missing);
  Bind(library, "ixoSkipDIBImgLine", &plugin->SkipDIBImgLine, &missing);
  Bind(library, "ixoReadCurDIBImgLine", &plugin->ReadCurDIBImgLine, &missing);
#ifdef _WIN32
  plugin->GlobalAlloc = ::GlobalAlloc;
  plugin->GlobalLock = ::GlobalLock;
  plugin->GlobalUnlock = ::GlobalUnlock;
  plugin->GlobalFree = ::GlobalFree;
  plugin->CreatePalette = ::CreatePalette;
  plugin->GetPaletteEntries = ::GetPaletteEntries;
  plugin->DeleteObject = ::DeleteObject;
#else
  Bind(library, "GlobalAlloc", &plugin->GlobalAlloc, &missing);
  Bind(library, "GlobalLock", &plugin->GlobalLock, &missing);
  Bind(library, "GlobalUnlock", &plugin->GlobalUnlock, &missing);
  Bind(library, "GlobalFree", &plugin->GlobalFree, &missing);
  Bind(library, "CreatePalette", &plugin->CreatePalette, &missing);
  Bind(library, "GetPaletteEntries", &plugin->GetPaletteEntries, &missing);
  Bind(library, "DeleteObject", &plugin->DeleteObject, &missing);
#endif
  if (!missing.empty()) {
    *error = file + " lacks exports: " + missing;
    return false;
  }
  return true;
}

#ifdef _WIN32
int32_t OpenForReading(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : (int32_t)(intptr_t)h;
}
int32_t OpenForWriting(const std::string &path, bool truncate) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : (int32_t)(intptr_t)h;
}
void CloseFile(int32_t file) { CloseHandle((HANDLE)(intptr_t)file); }
#else
int32_t OpenForReading(const std::string &path) { return open(path.c_str(), O_RDONLY); }
int32_t OpenForWriting(const std::string &path, bool truncate) {
  return open(path.c_str(), O_RDWR | (truncate ? O_CREAT | O_TRUNC : 0), 0644);
}
void CloseFile(int32_t file) { close(file); }
#endif

namespace {

// Fixed buffers: the stop handlers may not allocate.
char watchedFile[4096];
char watchedFolder[4096];

bool Keep(const std::string &text, char (&buffer)[4096]) {
  if (text.size() >= sizeof buffer) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// A folder path without the separator that ends it.
std::string Unterminated(const std::string &folder) {
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

#ifdef _WIN32
void RemoveWatched() {
  if (watchedFile[0]) DeleteFileA(watchedFile);
  if (watchedFolder[0]) RemoveDirectoryA(watchedFolder);
}

BOOL WINAPI OnConsoleStop(DWORD) {
  RemoveWatched();
  return FALSE;  // the default handler ends the process
}
#else
void RemoveWatched() {
  if (watchedFile[0]) unlink(watchedFile);
  if (watchedFolder[0]) rmdir(watchedFolder);
}

void OnStopSignal(int number) {
  RemoveWatched();
  signal(number, SIG_DFL);
  raise(number);
}
#endif

}  // namespace

#ifdef _WIN32
std::string TemporaryFolder() {
  char folder[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder) return ".\\";
  return std::string(folder, n);
}

std::string MakePrivateFolder() {
  // The user's temporary folder is already closed to other users; the name
  // only has to be one no other run takes.
  const std::string base = TemporaryFolder() + "ixohost-" + std::to_string(GetCurrentProcessId());
  for (DWORD attempt = 0; attempt < 100; ++attempt) {
    std::string folder = base + "-" + std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

void WatchPrivateFiles(const std::string &file, const std::string &folder) {
  if (!Keep(file, watchedFile) || !Keep(Unterminated(folder), watchedFolder)) return;
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

void RemovePrivateFiles(const std::string &file, const std::string &folder) {
  watchedFile[0] = watchedFolder[0] = '\0';
  DeleteFileA(file.c_str());
  RemoveDirectoryA(Unterminated(folder).c_str());
}
#else
std::string TemporaryFolder() {
  const char *tmp = getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  return folder.back() == '/' ? folder : folder + "/";
}

std::string MakePrivateFolder() {
  std::string pattern = TemporaryFolder() + "ixohost-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder with mode 0700.
  if (!mkdtemp(name.data())) return std::string();
  return std::string(name.data()) + "/";
}

void WatchPrivateFiles(const std::string &file, const std::string &folder) {
  signal(SIGXFSZ, SIG_IGN);
  if (!Keep(file, watchedFile) || !Keep(Unterminated(folder), watchedFolder)) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void RemovePrivateFiles(const std::string &file, const std::string &folder) {
  watchedFile[0] = watchedFolder[0] = '\0';
  unlink(file.c_str());
  rmdir(Unterminated(folder).c_str());
}
#endif
