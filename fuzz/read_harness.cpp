// libFuzzer entry over every read path of the module: each input is a file
// handed to the header, pixel, line, alpha, page and streaming exports and
// appended to, as tests/fuzz drives its damaged seeds. A broken contract
// (a result outside the documented ones, a failure without a reason, a store
// accepted that is too small) aborts like a crash, so libFuzzer keeps the
// input; memory faults are the sanitizers'.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interface/module.h"
#include "ridoru32.h"
#include "tests/fuzz/fuzz_driver.h"

namespace {

FuzzOptions options;

// The scratch folder is in memory; each run of the harness takes its own.
void RemoveScratch() {
  std::string command = "rm -rf " + options.scratch;
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "fuzz_read: %s kept\n", options.scratch.c_str());
  }
}

std::string Folder(const char *argv0) {
  std::string self = argv0;
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return ".";
  return self.substr(0, slash);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  char pattern[] = "/dev/shm/ixo-fuzz-read-XXXXXX";
  char fallback[] = "/tmp/ixo-fuzz-read-XXXXXX";
  const char *made = mkdtemp(pattern);
  if (!made) made = mkdtemp(fallback);
  if (!made) abort();
  options.scratch = made;
  atexit(RemoveScratch);
  std::string ini = options.scratch + "/DEDIZO.INI";
  FILE *f = fopen(ini.c_str(), "wb");
  if (f) {
    fputs("[TIFF]\r\nCompressType=0\r\n", f);
    fclose(f);
  }
  ixoSetDedizoIniPath(ini.c_str());
  // The codec libraries lie beside the harness; the binding's family folder
  // under the system folder serves when the loader does not look there.
  BindCodecLibraries();
  if (!CcittBound() || !JpegBound()) {
    std::string family = options.scratch + "/system/qelmora/ixo";
    std::string make = "mkdir -p " + family;
    if (system(make.c_str()) != 0) abort();
    std::string build = Folder((*argv)[0]);
    char real[4096];
    if (realpath(build.c_str(), real)) build = real;
    for (const char *name : {"libzadave32.so", "libzoru3432.so"}) {
      std::string link = family + "/" + name;
      unlink(link.c_str());
      if (symlink((build + "/" + name).c_str(), link.c_str()) != 0) abort();
    }
    setenv("IXO_SYSTEM_DIR", (options.scratch + "/system").c_str(), 1);
    BindCodecLibraries();
  }
  if (!CcittBound() || !JpegBound()) {
    fprintf(stderr, "fuzz_read: the codec libraries are not bound\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<FuzzViolation> found;
  DriveAllPaths(data, size, options, &found);
  if (found.empty()) return 0;
  for (const FuzzViolation &v : found) {
    fprintf(stderr, "VIOLATION %s: %s\n", v.path.c_str(), v.what.c_str());
  }
  abort();
}
