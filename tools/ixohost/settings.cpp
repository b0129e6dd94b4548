// A minimal INI editor for the host's settings file. The plug-in's own
// profile functions are not exported to hosts, and on Windows a host may keep
// the file anywhere, so ixohost edits the text itself, on both platforms.
#include "settings.h"

#include "plugin.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

std::string Lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "[name]" gives name; any other line gives nothing.
bool SectionOf(const std::string &line, std::string *name) {
  std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  *name = Trim(text.substr(1, text.size() - 2));
  return true;
}

bool KeyIs(const std::string &line, const std::string &key) {
  size_t equals = line.find('=');
  return equals != std::string::npos && Lower(Trim(line.substr(0, equals))) == Lower(key);
}

bool ReadLines(const std::string &path, std::vector<std::string> *lines) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return true;  // a missing file is an empty one
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  bool ok = !ferror(f);
  fclose(f);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
    start = end + 1;
  }
  return ok;
}

bool WriteLines(const std::string &path, const std::vector<std::string> &lines) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  for (const std::string &line : lines) fprintf(f, "%s\r\n", line.c_str());
  return fclose(f) == 0;
}

}  // namespace

bool SetIniValue(const std::string &path, const std::string &section, const std::string &key,
                 const std::string &value) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) return false;
  const std::string wanted = key + "=" + value;
  // Where the section starts and where its last non-empty line is.
  size_t header = lines.size(), lastInSection = lines.size();
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (SectionOf(lines[i], &name)) {
      // Only the first section of that name counts, as for the readers.
      inSection = Lower(name) == Lower(section) && header == lines.size();
      if (inSection) header = lastInSection = i;
      continue;
    }
    if (!inSection) continue;
    if (KeyIs(lines[i], key)) {
      if (Trim(lines[i].substr(lines[i].find('=') + 1)) == value) return true;
      lines[i] = wanted;
      return WriteLines(path, lines);
    }
    if (!Trim(lines[i]).empty()) lastInSection = i;
  }
  if (header == lines.size()) {
    lines.push_back("[" + section + "]");
    lines.push_back(wanted);
  } else {
    lines.insert(lines.begin() + (long)lastInSection + 1, wanted);
  }
  return WriteLines(path, lines);
}

namespace {

// The whole file; a missing file is an empty one.
bool ReadWhole(const std::string &path, std::string *text, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    *error = "cannot read the settings file " + path + ": " + strerror(errno);
    return false;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  bool ok = !ferror(f);
  if (!ok) *error = "cannot read the settings file " + path + ": " + strerror(errno);
  fclose(f);
  return ok;
}

bool WriteWhole(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

SettingsCopy::~SettingsCopy() {
  if (!folder_.empty()) RemovePrivateFiles(path_, folder_);
}

bool SettingsCopy::Make(const std::string &original, std::string *error) {
  std::string text;
  if (!ReadWhole(original, &text, error)) return false;
  folder_ = MakePrivateFolder();
  if (folder_.empty()) {
    *error = "cannot make a private folder in " + TemporaryFolder() + " for the settings";
    return false;
  }
  path_ = folder_ + "settings.ini";
  WatchPrivateFiles(path_, folder_);
  if (!WriteWhole(path_, text)) {
    *error = "cannot write the copy " + path_ + " of the settings file " + original;
    return false;
  }
  return true;
}
