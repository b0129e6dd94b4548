// Modules through the dynamic loader. A Windows library name "name.dll" is the
// shared object "libname.so": a bare name is found by the loader's search
// path for the plug-in (which includes the plug-in's own folder through its
// RUNPATH), a name with a folder is looked for in that folder. A module handle is the loader's
// handle, so GetProcAddress is dlsym.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The loader's handle of the object this code belongs to (the shared module,
// or the program the static module is linked into).
void *OwnObject() {
  Dl_info info;
  struct link_map *map = nullptr;
  if (dladdr1(reinterpret_cast<void *>(&OwnObject), &info, reinterpret_cast<void **>(&map),
              RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return map;
}

// A bare name as the loader would look for it on behalf of this object: the
// folders of its search path in order (LD_LIBRARY_PATH, its RUNPATH with
// $ORIGIN, the system folders), then the loader's own lookup (its cache).
// Asking dlopen alone is not enough: under a sanitizer's interception the
// loader takes the interceptor for the caller and loses this object's RUNPATH.
void *OpenBare(const std::string &file) {
  void *self = OwnObject();
  Dl_serinfo size;
  if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<char> buffer(size.dls_size);
    Dl_serinfo *paths = reinterpret_cast<Dl_serinfo *>(buffer.data());
    paths->dls_size = size.dls_size;
    paths->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, paths) == 0) {
      for (unsigned i = 0; i < paths->dls_cnt; ++i) {
        std::string candidate = std::string(paths->dls_serpath[i].dls_name) + "/" + file;
        if (access(candidate.c_str(), F_OK) != 0) continue;
        if (void *handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
      }
    }
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  std::string target = SharedObjectName(file);
  if (folder.empty()) return reinterpret_cast<HMODULE>(OpenBare(target));
  return reinterpret_cast<HMODULE>(dlopen((folder + target).c_str(), RTLD_NOW | RTLD_LOCAL));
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
