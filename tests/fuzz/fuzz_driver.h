// Drives every read path of the module over one file's bytes, the way a host
// would: header export, then a store sized as the header says, then the pixel
// export; the line reader, the alpha reader, the page exports, the streaming
// decoder, and a page appended to a copy of the file. Shared by the GoogleTest
// program and the libFuzzer harness (which builds without GoogleTest).
#ifndef IXO_TESTS_FUZZ_DRIVER_H
#define IXO_TESTS_FUZZ_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct FuzzViolation {
  std::string path;   // the export or step
  std::string what;   // what was wrong
};

struct FuzzOptions {
  // A scratch folder of the caller's own; the driver writes its files there.
  std::string scratch;
  // Stores larger than this are not allocated: a smaller store of truthful
  // size is offered instead, and the read must refuse it. File stores of
  // such images are left out.
  int64_t maxStoreBytes = 1 << 20;
  // Append a page to a copy of the file (each append flushes the copy to its
  // disk).
  bool appendPage = true;
};

// Runs every path over bytes; the violations of the exports' contracts are
// appended to out. Nothing here stops on a violation: a crash or an
// out-of-bounds access is the sanitizers' to report.
void DriveAllPaths(const uint8_t *bytes, size_t size, const FuzzOptions &options,
                   std::vector<FuzzViolation> *out);

#endif
