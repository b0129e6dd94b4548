// The module's start-up call. The Windows loader calls DllMain when it maps
// the library; here an ELF constructor makes the same call. The instance
// handle is the loader's handle of the object this code lives in (the shared
// module, or the program the static module is linked into), so that
// GetModuleFileNameA and GetProcAddress work on it.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE ThisModule() {
  Dl_info info;
  struct link_map *map = nullptr;
  // The link map is the loader's handle of the object; taking it this way
  // adds no reference, so the module can still be unloaded.
  if (dladdr1(reinterpret_cast<void *>(&ThisModule), &info, reinterpret_cast<void **>(&map),
              RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return reinterpret_cast<HINSTANCE>(map);
}

__attribute__((constructor)) void StartModule() {
  DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

}  // namespace
