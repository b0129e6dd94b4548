// The module's start-up entry point. The system calls it on every process and
// thread notification; each call keeps the instance handle and binds what is
// not yet bound, and the module loads whatever the binding's outcome.
#include "interface/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reason;
  (void)reserved;
  ModuleInstance = instance;
  BindCodecLibraries();
  return TRUE;
}
