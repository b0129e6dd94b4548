// The system folder, drive types and the text helpers of the Windows
// interface.
#include <windows.h>

#include <pwd.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/layer.h"

namespace layer {

std::string SystemFolder() {
  const char *own = getenv("IXO_SYSTEM_DIR");
  std::string folder;
  if (own && *own) {
    folder = own;
  } else {
    const char *home = getenv("HOME");
    if (!home || !*home) {
      struct passwd *user = getpwuid(getuid());
      home = user && user->pw_dir ? user->pw_dir : "/tmp";
    }
    folder = std::string(home) + "/.config/ixo";
  }
  // Like the Windows directory, the folder is given without a closing separator.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string NativePath(const char *path) {
  std::string native(path ? path : "");
  for (char &c : native)
    if (c == '\\') c = '/';
  return native;
}

bool IsBareName(const char *path) { return path && !strchr(path, '/') && !strchr(path, '\\'); }

}  // namespace layer

namespace {

// wsprintf's output limit: 1024 characters and the terminating zero.
const size_t kFormatLimit = 1024;

struct Output {
  char *out;
  size_t length;
  void Put(char c) {
    if (length < kFormatLimit) out[length++] = c;
  }
  void Pad(size_t count, char c) {
    while (count-- > 0) Put(c);
  }
};

struct Field {
  bool left = false, zero = false, alternate = false, plus = false, space = false;
  size_t width = 0;
  int precision = -1;
};

void PutField(Output &o, const Field &field, const char *prefix, const char *body, size_t bodyLength,
              size_t zeros) {
  size_t prefixLength = strlen(prefix);
  size_t total = prefixLength + zeros + bodyLength;
  size_t pad = field.width > total ? field.width - total : 0;
  if (!field.left && !field.zero) o.Pad(pad, ' ');
  for (size_t i = 0; i < prefixLength; ++i) o.Put(prefix[i]);
  if (!field.left && field.zero) o.Pad(pad, '0');
  o.Pad(zeros, '0');
  for (size_t i = 0; i < bodyLength; ++i) o.Put(body[i]);
  if (field.left) o.Pad(pad, ' ');
}

void PutNumber(Output &o, const Field &field, char type, uint32_t bits) {
  char digits[16];
  size_t n = 0;
  const char *prefix = "";
  uint32_t value = bits;
  if (type == 'd' || type == 'i') {
    int32_t s = (int32_t)bits;
    if (s < 0) {
      prefix = "-";
      value = 0u - bits;
    } else if (field.plus) {
      prefix = "+";
    } else if (field.space) {
      prefix = " ";
    }
  }
  unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  const char *set = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  if (base == 16 && field.alternate && bits) prefix = type == 'X' ? "0X" : "0x";
  char body[16];
  for (size_t i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
  size_t zeros = field.precision > (int)n ? (size_t)field.precision - n : 0;
  PutField(o, field, prefix, body, n, zeros);
}

}  // namespace

extern "C" {

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  std::string folder = layer::SystemFolder();
  if (!buffer || folder.size() >= size) return (UINT)folder.size() + 1;
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return (UINT)folder.size();
}

// No drive of this system is a CD-ROM: an existing folder is a fixed drive,
// anything else has no root.
UINT GetDriveTypeA(LPCSTR root) {
  if (!root) return DRIVE_FIXED;
  struct stat st;
  std::string path = layer::NativePath(root);
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return strcpy(dst, src);
}

LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int size) {
  if (!dst || !src) return nullptr;
  int i = 0;
  for (; i + 1 < size && src[i]; ++i) dst[i] = src[i];
  if (size > 0) dst[i] = '\0';
  return dst;
}

LPSTR lstrcatA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return strcat(dst, src);
}

int lstrlenA(LPCSTR text) { return text ? (int)strlen(text) : 0; }

// The conversions wsprintf knows: d i u x X c s and %%, with the flags - 0 #
// + and space, a width and a precision. Numbers are 32-bit whether or not an
// l or h size is written, as on Windows.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
  if (!out || !format) return 0;
  va_list args;
  va_start(args, format);
  Output o{out, 0};
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      o.Put(*p);
      continue;
    }
    Field field;
    const char *start = p++;
    for (;; ++p) {
      if (*p == '-') field.left = true;
      else if (*p == '0') field.zero = true;
      else if (*p == '#') field.alternate = true;
      else if (*p == '+') field.plus = true;
      else if (*p == ' ') field.space = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') field.width = field.width * 10 + (size_t)(*p++ - '0');
    if (*p == '.') {
      field.precision = 0;
      while (*++p >= '0' && *p <= '9') field.precision = field.precision * 10 + (*p - '0');
    }
    while (*p == 'l' || *p == 'h') ++p;
    char type = *p;
    if (type == 'd' || type == 'i' || type == 'u' || type == 'x' || type == 'X') {
      PutNumber(o, field, type, (uint32_t)va_arg(args, int));
    } else if (type == 'c') {
      char c = (char)va_arg(args, int);
      PutField(o, field, "", &c, 1, 0);
    } else if (type == 's') {
      const char *s = va_arg(args, const char *);
      if (!s) s = "(null)";
      size_t n = strlen(s);
      if (field.precision >= 0 && (size_t)field.precision < n) n = (size_t)field.precision;
      PutField(o, field, "", s, n, 0);
    } else if (type == '%') {
      o.Put('%');
    } else {
      // An unknown conversion is copied as written.
      for (const char *q = start; q <= p && *q; ++q) o.Put(*q);
      if (!*p) break;
    }
  }
  va_end(args);
  out[o.length] = '\0';
  return (int)o.length;
}

}  // extern "C"
