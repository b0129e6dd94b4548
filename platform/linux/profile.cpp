// Settings files with the Windows profile semantics: section and key names
// compare without regard to case or surrounding blanks, a write changes only
// its own line and keeps everything else of the file as it was (comments,
// blank lines, other sections, their order), the file is created by the
// first write, and a bare file name means that file in the system folder.
// A write replaces the whole file at once or leaves it as it was.
// Every call reads the file again, so a change made by another program is
// seen at once.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/layer.h"

namespace {

struct IniText {
  std::vector<std::string> lines;
  std::string lineEnd = "\n";  // kept as the file has it
};

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string &a, const char *b) {
  return strcasecmp(Trim(a).c_str(), Trim(b).c_str()) == 0;
}

std::string ProfilePath(const char *fileName) {
  if (layer::IsBareName(fileName)) return layer::SystemFolder() + "/" + fileName;
  return layer::NativePath(fileName);
}

bool Load(const std::string &path, IniText *ini) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string all;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
  fclose(f);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (first) ini->lineEnd = "\r\n";
    }
    first = false;
    ini->lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::string Text(const IniText &ini) {
  std::string text;
  for (const std::string &line : ini.lines) text += line + ini.lineEnd;
  return text;
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// The file the new text replaces: through a symbolic link, the file it
// names, so that the link stays a link.
std::string ReplacedFile(const std::string &path) {
  char *real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  free(real);
  return resolved;
}

// A file of its own beside target, created as the process creates files
// (its umask applies); -1 when none can be made.
int CreateTempBeside(const std::string &target, std::string *temp) {
  static unsigned counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = target + "." + std::to_string((long)getpid()) + "-" + std::to_string(++counter) +
            ".tmp";
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The settings file is shared by the whole plug-in family: a write cut short
// (a full disk, a quota, a size limit) must not leave a truncated file that
// has lost the other plug-ins' sections. The new text goes into a file
// beside it, reaches the disk, and only then takes the old one's place; until
// the rename the old file is untouched. False when the text did not reach
// the file.
bool Save(const std::string &path, const IniText &ini) {
  std::string target = ReplacedFile(path);
  std::string temp;
  int fd = CreateTempBeside(target, &temp);
  if (fd < 0) return false;
  bool ok = true;
  // A replaced file keeps its own mode.
  struct stat old;
  if (stat(target.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) ok = false;
  ok = ok && WriteAll(fd, Text(ini)) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is only durable once the folder is flushed.
  std::string folder = target.substr(0, target.rfind('/') + 1);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// The name of a section header line, or false when the line is none.
bool SectionOf(const std::string &line, std::string *name) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  size_t close = t.find(']');
  *name = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  return true;
}

// The key and value of an entry line, or false for blank lines, comments and
// lines without '='.
bool EntryOf(const std::string &line, std::string *key, std::string *value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return true;
}

// Line range [begin, end) of the section's body, begin being the header.
bool FindSection(const IniText &ini, const char *section, size_t *begin, size_t *end) {
  std::string name;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (!SectionOf(ini.lines[i], &name) || !SameName(name, section)) continue;
    size_t j = i + 1;
    while (j < ini.lines.size() && !SectionOf(ini.lines[j], &name)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

bool FindKey(const IniText &ini, size_t begin, size_t end, const char *key, size_t *at,
             std::string *value) {
  std::string k;
  for (size_t i = begin + 1; i < end; ++i) {
    if (EntryOf(ini.lines[i], &k, value) && SameName(k, key)) {
      *at = i;
      return true;
    }
  }
  return false;
}

// One matching pair of quotes around a value does not belong to it.
std::string Unquote(const std::string &v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

DWORD CopyValue(const std::string &value, LPSTR out, DWORD size) {
  DWORD n = value.size() < size ? (DWORD)value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

// Names as a list: each ends in a zero, the list in a second one. A list that
// does not fit is cut and the result is size - 2, as on Windows.
DWORD CopyList(const std::vector<std::string> &names, LPSTR out, DWORD size) {
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  DWORD used = 0;
  for (const std::string &name : names) {
    for (char c : name) {
      if (used + 2 >= size) {
        out[used] = '\0';
        out[used + 1] = '\0';
        return size - 2;
      }
      out[used++] = c;
    }
    if (used + 2 >= size) {
      out[used] = '\0';
      out[used + 1] = '\0';
      return size - 2;
    }
    out[used++] = '\0';
  }
  out[used] = '\0';
  return used;
}

// Digits as the Windows call reads them: optional sign, a 0x, 0o or 0b base
// prefix, digits up to the first that does not belong; the value wraps at 32
// bits.
UINT ParseProfileInt(const char *s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  unsigned base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
  else if (s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) base = 8, s += 2;
  else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) base = 2, s += 2;
  uint32_t value = 0;
  for (;; ++s) {
    unsigned digit;
    if (*s >= '0' && *s <= '9') digit = (unsigned)(*s - '0');
    else if (*s >= 'a' && *s <= 'f') digit = (unsigned)(*s - 'a' + 10);
    else if (*s >= 'A' && *s <= 'F') digit = (unsigned)(*s - 'A' + 10);
    else break;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

// The system folder may not exist yet when the first settings are written.
void MakeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out,
                               DWORD size, LPCSTR fileName) {
  if (!out || size == 0) return 0;
  IniText ini;
  bool loaded = fileName && Load(ProfilePath(fileName), &ini);
  if (!section) {
    std::vector<std::string> names;
    std::string name;
    for (const std::string &line : ini.lines)
      if (SectionOf(line, &name)) names.push_back(Trim(name));
    return CopyList(names, out, size);
  }
  size_t begin = 0, end = 0;
  bool hasSection = loaded && FindSection(ini, section, &begin, &end);
  if (!key) {
    std::vector<std::string> names;
    std::string k;
    for (size_t i = begin + 1; hasSection && i < end; ++i)
      if (EntryOf(ini.lines[i], &k, nullptr)) names.push_back(k);
    return CopyList(names, out, size);
  }
  size_t at;
  std::string value;
  if (hasSection && FindKey(ini, begin, end, key, &at, &value))
    return CopyValue(Unquote(value), out, size);
  // The default loses its trailing blanks, as on Windows.
  std::string def = fallback ? fallback : "";
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
  return CopyValue(def, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR fileName) {
  if (!section || !key) return (UINT)fallback;
  char text[256];
  if (GetPrivateProfileStringA(section, key, "", text, sizeof text, fileName) == 0)
    return (UINT)fallback;
  return ParseProfileInt(text);
}

// A null value removes the key, a null key the whole section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !fileName) return FALSE;
  std::string path = ProfilePath(fileName);
  IniText ini;
  bool existed = Load(path, &ini);
  size_t begin = 0, end = 0;
  bool hasSection = existed && FindSection(ini, section, &begin, &end);
  if (!key) {
    if (!hasSection) return TRUE;
    ini.lines.erase(ini.lines.begin() + (long)begin, ini.lines.begin() + (long)end);
    return Save(path, ini) ? TRUE : FALSE;
  }
  size_t at;
  std::string old;
  if (hasSection && FindKey(ini, begin, end, key, &at, &old)) {
    if (!value) {
      ini.lines.erase(ini.lines.begin() + (long)at);
    } else {
      // The key keeps the spelling it has in the file.
      std::string line = ini.lines[at];
      std::string name = Trim(line.substr(0, line.find('=')));
      ini.lines[at] = name + "=" + value;
    }
  } else if (!value) {
    return TRUE;  // nothing to remove
  } else if (hasSection) {
    // After the section's last entry, before the blank lines that part it
    // from the next one.
    size_t last = end;
    while (last > begin + 1 && Trim(ini.lines[last - 1]).empty()) --last;
    ini.lines.insert(ini.lines.begin() + (long)last, Trim(key) + "=" + value);
  } else {
    if (!ini.lines.empty() && !Trim(ini.lines.back()).empty()) ini.lines.push_back("");
    ini.lines.push_back("[" + Trim(section) + "]");
    ini.lines.push_back(Trim(key) + "=" + value);
  }
  if (!existed && layer::IsBareName(fileName)) MakeFolders(path);
  return Save(path, ini) ? TRUE : FALSE;
}

}  // extern "C"
