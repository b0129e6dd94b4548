/* Prints the version resource of each file named on the command line the way
 * Windows reads it for Explorer and installers: the fixed file and product
 * versions and the strings of the English (1033, Unicode) block, one
 * "name: value" line each. Exit status 1 when a file has no version resource
 * or lacks one of the strings. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static const char *const kNames[] = {"FileVersion",      "ProductVersion", "FileDescription",
                                     "ProductName",      "OriginalFilename", "CompanyName"};

static int Probe(const char *path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) {
    printf("%s: no version resource\n", path);
    return 1;
  }
  char *data = (char *)malloc(size);
  if (!data || !GetFileVersionInfoA(path, 0, size, data)) {
    printf("%s: version resource unreadable\n", path);
    free(data);
    return 1;
  }
  int failed = 0;
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (VerQueryValueA(data, "\\", (void **)&fixed, &length) && fixed) {
    printf("%s: fixed %u.%u.%u.%u product %u.%u.%u.%u\n", path, HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
           LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS));
  } else {
    printf("%s: no fixed version\n", path);
    failed = 1;
  }
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    char query[96];
    char *value = NULL;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", kNames[i]);
    if (VerQueryValueA(data, query, (void **)&value, &length) && value && length > 0) {
      printf("%s: %s: %s\n", path, kNames[i], value);
    } else {
      printf("%s: %s missing\n", path, kNames[i]);
      failed = 1;
    }
  }
  free(data);
  return failed;
}

int main(int argc, char **argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) failed |= Probe(argv[i]);
  return failed;
}
