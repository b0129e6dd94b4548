// A small test harness for the Windows test host (no GoogleTest in the 32-bit
// build). A test is one function:
//
//   typedef int32_t(WINAPI *GetErrorFn)();
//   IXO_TEST(SomethingWorks) {
//     auto getError = ixotest::Export<GetErrorFn>("ixoGetError");
//     REQUIRE(getError != nullptr);
//     CHECK_EQ(getError(), 0);
//   }
//
// Every *.cpp of this folder is linked into ixotest.exe; a new file with
// IXO_TEST functions is all it takes to add cases (scratch folders and file
// helpers are below). The host runs every test (or those whose names contain
// one of its arguments), prints one line per failed check and per test, and
// ends with "N passed, N failed". tests/win32/run.sh runs it under Wine.
#ifndef IXO_WIN32_HARNESS_H
#define IXO_WIN32_HARNESS_H

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ridoru32.h"

namespace ixotest {

typedef void (*TestFunction)();

struct Registrar {
  Registrar(const char *name, TestFunction run);
};

// Records one failed check of the running test.
void Fail(const char *file, int line, const std::string &what);
// Marks the running test as skipped (neither passed nor failed).
void Skip(const std::string &why);

// The plug-in under test, loaded once by the host's main.
HMODULE Plugin();
// The folder of ixotest.exe, ending in a backslash.
std::string HostFolder();
// A fresh scratch folder for the running test, ending in a backslash.
std::string ScratchFolder();

// The 32-bit handle value the exports take for a Win32 file handle.
inline int32_t FileArg(HANDLE h) { return (int32_t)(intptr_t)h; }
// A new read-write file holding `bytes`, positioned at its start;
// INVALID_HANDLE_VALUE when it cannot be made.
HANDLE NewFile(const std::string &path, const std::vector<unsigned char> &bytes = {});
// The whole content of an open file (the position is left at its end).
std::vector<unsigned char> ReadAll(HANDLE h);

// Message boxes never wait for a click here: the host closes each one as it
// appears (with its default button) and keeps its caption and text.
struct ShownMessage {
  std::wstring caption;
  std::wstring text;
};
// The message boxes closed since the last call.
std::vector<ShownMessage> TakeMessageBoxes();

// An export of the plug-in by name, null when it is missing.
template <class F>
F Export(const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(Plugin(), name)));
}

std::string Describe(long long v);
std::string Describe(const std::string &v);
std::string Describe(const std::wstring &v);
std::string Describe(const void *v);

}  // namespace ixotest

#define IXO_TEST(name)                                                       \
  static void name();                                                        \
  static ::ixotest::Registrar ixo_registrar_##name(#name, name);             \
  static void name()

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) ::ixotest::Fail(__FILE__, __LINE__, "CHECK(" #cond ")");    \
  } while (0)

// Compares two values of the same kind (integers, std::string, std::wstring).
#define CHECK_EQ(a, b)                                                       \
  do {                                                                       \
    auto ixo_a = (a);                                                        \
    auto ixo_b = (b);                                                        \
    if (!(ixo_a == ixo_b))                                                   \
      ::ixotest::Fail(__FILE__, __LINE__,                                    \
                      std::string("CHECK_EQ(" #a ", " #b "): ") +            \
                          ::ixotest::Describe(ixo_a) + " != " +              \
                          ::ixotest::Describe(ixo_b));                       \
  } while (0)

// Ends the running test when the condition fails.
#define REQUIRE(cond)                                                        \
  do {                                                                       \
    if (!(cond)) {                                                           \
      ::ixotest::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ")");             \
      return;                                                                \
    }                                                                        \
  } while (0)

#define SKIP(why)                                                            \
  do {                                                                       \
    ::ixotest::Skip(why);                                                    \
    return;                                                                  \
  } while (0)

#endif
