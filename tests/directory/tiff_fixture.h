// Helpers of the directory tests: scratch files, a small writer of TIFF
// directories byte by byte (either byte order, any entry, any link), and the
// oracle tools.
#ifndef IXO_TESTS_DIRECTORY_TIFF_FIXTURE_H
#define IXO_TESTS_DIRECTORY_TIFF_FIXTURE_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fixture {

typedef std::vector<uint8_t> Bytes;

// A folder that goes away with the test.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/ixo-dir-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string File(const std::string &name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string &path, const Bytes &bytes) {
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

// A read-only descriptor that closes itself; -1 when the file is missing.
struct ReadOnlyFile {
  int fd;
  explicit ReadOnlyFile(const std::string &path) : fd(open(path.c_str(), O_RDONLY)) {}
  ~ReadOnlyFile() {
    if (fd >= 0) close(fd);
  }
};

// Runs a shell command, quietly; true when it exits 0.
inline bool Run(const std::string &command) {
  std::string quiet = command + " >/dev/null 2>&1";
  return system(quiet.c_str()) == 0;
}

const char kPython[] = "/usr/bin/python3";
const char kConvert[] = "/usr/bin/convert";

enum FieldType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
};

inline int TypeBytes(uint16_t type) {
  static const int sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? sizes[type] : 0;
}

// One directory entry. Values are given as numbers and written in the file's
// byte order; with raw the value field is written as given and nothing lies
// outside the entry (for counts and positions that point anywhere).
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint32_t> values;  // rationals: numerator, denominator, ...
  bool raw = false;
  uint32_t rawField = 0;
};

inline Entry Short(uint16_t tag, std::vector<uint32_t> values) {
  return Entry{tag, kShort, (uint32_t)values.size(), values};
}
inline Entry Long(uint16_t tag, std::vector<uint32_t> values) {
  return Entry{tag, kLong, (uint32_t)values.size(), values};
}
inline Entry Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  return Entry{tag, kRational, 1, {numerator, denominator}};
}
inline Entry Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  Entry entry{tag, type, count, {}};
  entry.raw = true;
  entry.rawField = field;
  return entry;
}

class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}
  void Put16(Bytes &out, uint32_t value) const {
    if (big_) {
      out.push_back((uint8_t)(value >> 8));
      out.push_back((uint8_t)value);
    } else {
      out.push_back((uint8_t)value);
      out.push_back((uint8_t)(value >> 8));
    }
  }
  void Put32(Bytes &out, uint32_t value) const {
    if (big_) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8_t)(value >> shift));
    } else {
      for (int shift = 0; shift < 32; shift += 8) out.push_back((uint8_t)(value >> shift));
    }
  }
  void Patch32(Bytes &out, size_t at, uint32_t value) const {
    Bytes word;
    Put32(word, value);
    memcpy(&out[at], word.data(), 4);
  }
  Bytes Values(const Entry &entry) const {
    Bytes out;
    for (uint32_t value : entry.values) {
      switch (TypeBytes(entry.type)) {
        case 1: out.push_back((uint8_t)value); break;
        case 2: Put16(out, value); break;
        case 8:  // rationals come as two numbers each
        case 4: Put32(out, value); break;
        default: break;
      }
    }
    return out;
  }
  bool big() const { return big_; }

 private:
  bool big_;
};

// A file of one or more directories, written header, then each directory
// followed by the values that do not fit in their entries.
struct TiffFile {
  bool bigEndian = false;
  std::vector<std::vector<Entry>> pages;
  Bytes prefix;  // bytes before the header (an embedded TIFF)
  std::vector<size_t> directoryAt;  // filled by Build, relative to the header
  std::vector<size_t> linkAt;       // the next-link positions, relative to the header

  Bytes Build() {
    Writer writer(bigEndian);
    Bytes out;
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    writer.Put16(out, 42);
    writer.Put32(out, 8);
    directoryAt.clear();
    linkAt.clear();
    for (const auto &entries : pages) {
      size_t start = out.size();
      directoryAt.push_back(start);
      size_t data = start + 2 + entries.size() * 12 + 4;
      Bytes outside;
      writer.Put16(out, (uint32_t)entries.size());
      for (const Entry &entry : entries) {
        writer.Put16(out, entry.tag);
        writer.Put16(out, entry.type);
        writer.Put32(out, entry.count);
        if (entry.raw) {
          writer.Put32(out, entry.rawField);
          continue;
        }
        Bytes values = writer.Values(entry);
        if (values.size() <= 4) {
          values.resize(4, 0);
          out.insert(out.end(), values.begin(), values.end());
        } else {
          writer.Put32(out, (uint32_t)(data + outside.size()));
          outside.insert(outside.end(), values.begin(), values.end());
          if (outside.size() % 2) outside.push_back(0);
        }
      }
      linkAt.push_back(out.size());
      writer.Put32(out, 0);
      out.insert(out.end(), outside.begin(), outside.end());
    }
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
      writer.Patch32(out, linkAt[i], (uint32_t)directoryAt[i + 1]);
    }
    out.insert(out.begin(), prefix.begin(), prefix.end());
    return out;
  }
};

// The entries of a small grey image: width x height, 8 bits, one strip at
// 8, no compression, photometric 1.
inline std::vector<Entry> GreyEntries(uint32_t width, uint32_t height) {
  return {Short(256, {width}), Short(257, {height}), Short(258, {8}), Short(259, {1}),
          Short(262, {1}),     Long(273, {8}),       Long(279, {width * height})};
}

}  // namespace fixture

#endif
