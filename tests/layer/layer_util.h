// Helpers of the layer tests: environment values that are put back, scratch
// folders that go away, whole-file reads and writes.
#ifndef IXO_TESTS_LAYER_UTIL_H
#define IXO_TESTS_LAYER_UTIL_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace layertest {

// Sets (or, with nullptr, removes) environment values for one scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const char *name, const char *value) { Set(name, value); }
  // A copy would put the same values back a second time, perhaps over newer ones.
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv() {
    for (auto &saved : saved_) {
      if (saved.second.first) setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
      else unsetenv(saved.first.c_str());
    }
  }
  void Set(const char *name, const char *value) {
    // Only the first Set of a name records the old value, so setting it repeatedly still restores
    // what was there before the scope. The text is copied before setenv can invalidate getenv's
    // pointer.
    if (!saved_.count(name)) {
      const char *old = getenv(name);
      saved_[name] = {old != nullptr, old ? old : ""};
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }

 private:
  // The flag tells a variable that was unset from one that was set but empty.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char name[] = "/tmp/ixo-layer-XXXXXX";
    path_ = mkdtemp(name) ? name : "/tmp";
  }
  ~ScratchDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces old contents; the stream closes on return, so a later read sees the text.
inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace layertest

#endif
