// Modules through the dynamic loader. A Windows library name "name.dll" is the
// shared object "libname.so": a bare name is found by the loader's search
// path (which includes the plug-in's own folder through its RUNPATH), a name
// with a folder is looked for in that folder. A module handle is the loader's
// handle, so GetProcAddress is dlsym.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "platform/linux/layer.h"

namespace {

// "zadave32.dll" -> "libzadave32.so"; a name without an extension gets one,
// as the Windows loader adds ".dll"; other names are used as they are.
std::string SharedObjectName(const std::string &file) {
  std::string stem = file;
  size_t dot = file.rfind('.');
  if (dot != std::string::npos) {
    if (strcasecmp(file.c_str() + dot, ".dll") != 0) return file;
    stem = file.substr(0, dot);
  }
  for (char &c : stem)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  if (stem.compare(0, 3, "lib") != 0) stem = "lib" + stem;
  return stem + ".so";
}

bool CopyOut(const std::string &text, LPSTR out, DWORD size, DWORD *copied) {
  if (!out || size == 0) {
    *copied = 0;
    return false;
  }
  // Like the Windows call: a name that does not fit is cut and still ends
  // in a zero, and the result is the buffer size.
  if (text.size() >= size) {
    memcpy(out, text.data(), size - 1);
    out[size - 1] = '\0';
    *copied = size;
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  *copied = (DWORD)text.size();
  return true;
}

std::string MainProgram() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) return nullptr;
  std::string path = layer::NativePath(name);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.empty()) return nullptr;
  std::string target = folder + SharedObjectName(file);
  return reinterpret_cast<HMODULE>(dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // A name whose high bits are zero is an ordinal; shared objects have none.
  if (!module || !name || ((uintptr_t)name >> 16) == 0) return nullptr;
  void *symbol = dlsym(module, name);
  FARPROC entry;
  static_assert(sizeof entry == sizeof symbol, "code and data pointers have one size");
  memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  std::string path;
  if (!module) {
    path = MainProgram();
  } else {
    struct link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    path = map->l_name && *map->l_name ? map->l_name : MainProgram();
  }
  if (path.empty()) return 0;
  DWORD copied;
  CopyOut(path, out, size, &copied);
  return copied;
}

}  // extern "C"
