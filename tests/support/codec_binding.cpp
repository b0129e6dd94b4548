/*
 * Both entry points run the same binding steps and differ only in which libraries they ask about
 * afterwards. Calling either one again is cheap once both libraries are bound.
 */
#include "codec_binding.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "interface/module.h"

namespace {

std::string scratchSystem;  // the scratch system folder, once made

void RemoveScratch() {
  if (!scratchSystem.empty() && ::system(("rm -rf " + scratchSystem).c_str()) != 0) return;
}

void Bind() {
  if (CcittBound() && JpegBound()) return;
  BindCodecLibraries();
  if (CcittBound() && JpegBound()) return;
  const char *build = getenv("IXO_BUILD_DIR");
  // A non-empty scratchSystem means the fallback was already tried in this process, so a later
  // call stops here instead of making a second folder.
  if (!build || !scratchSystem.empty()) return;
  char name[] = "/tmp/ixo-codecs-XXXXXX";
  if (!mkdtemp(name)) return;
  scratchSystem = name;
  atexit(RemoveScratch);
  const std::string &system = scratchSystem;
  std::string family = system + "/qelmora/ixo";
  if (::system(("mkdir -p " + family).c_str()) != 0) return;
  for (const char *library : {"libzadave32.so", "libzoru3432.so"}) {
    std::string link = family + "/" + library;
    if (symlink((std::string(build) + "/" + library).c_str(), link.c_str()) != 0) return;
  }
  // Set before the second attempt, which looks for the family folder under it.
  setenv("IXO_SYSTEM_DIR", system.c_str(), 1);
  BindCodecLibraries();
}

}  // namespace

bool BindCcittForTest() {
  Bind();
  return CcittBound() != 0;
}

bool BindCodecsForTest() {
  Bind();
  return CcittBound() && JpegBound();
}
