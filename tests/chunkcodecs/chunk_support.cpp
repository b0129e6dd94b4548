#include "chunk_support.h"

#include <stdlib.h>
#include <string.h>

#include <unordered_map>

std::string ScratchFile(const std::string &name) {
  static std::string dir = [] {
    char pattern[] = "/tmp/ixo-chunkcodecs-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

bool RunCommand(const std::string &command) { return system(command.c_str()) == 0; }

ExactBuffer::ExactBuffer(const std::vector<uint8_t> &from)
    : bytes(new uint8_t[from.empty() ? 1 : from.size()]), size(static_cast<int32_t>(from.size())) {
  if (!from.empty()) memcpy(bytes.get(), from.data(), from.size());
}

ExactBuffer::ExactBuffer(int32_t n, uint8_t fill) : bytes(new uint8_t[n > 0 ? n : 1]), size(n) {
  memset(bytes.get(), fill, static_cast<size_t>(n > 0 ? n : 1));
}

namespace {

class CodeWriter {
 public:
  explicit CodeWriter(bool lsbFirst) : lsbFirst_(lsbFirst) {}
  void Put(uint32_t code, int width) {
    if (lsbFirst_) {
      bits_ |= static_cast<uint64_t>(code) << count_;
      count_ += width;
      for (; count_ >= 8; count_ -= 8, bits_ >>= 8) out_.push_back(static_cast<uint8_t>(bits_));
    } else {
      bits_ = (bits_ << width) | code;
      count_ += width;
      for (; count_ >= 8; count_ -= 8) out_.push_back(static_cast<uint8_t>(bits_ >> (count_ - 8)));
    }
  }
  std::vector<uint8_t> Finish() {
    if (count_ > 0)
      out_.push_back(static_cast<uint8_t>(lsbFirst_ ? bits_ : bits_ << (8 - count_)));
    count_ = 0;
    return out_;
  }

 private:
  bool lsbFirst_;
  uint64_t bits_ = 0;
  int count_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> PackLzw(const std::vector<uint8_t> &data, LzwPacking packing) {
  const int early = packing.lsbFirst ? 0 : 1;
  CodeWriter writer(packing.lsbFirst);
  std::unordered_map<uint32_t, int> table;
  int width = 9, next = 258, prefix = -1;
  // What a reader does after each code: it makes the entry the packer made
  // one code before, and grows the width when that entry reaches the limit.
  auto addEntry = [&](uint32_t key) {
    if (next >= 4096) return;
    if (next == (1 << width) - early && width < 12) ++width;
    table[key] = next++;
  };
  writer.Put(256, 9);
  for (uint8_t c : data) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    uint32_t key = (static_cast<uint32_t>(prefix) << 8) | c;
    auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    writer.Put(prefix, width);
    addEntry(key);
    if (packing.clearWhenFull && next >= 4094) {
      writer.Put(256, width);
      table.clear();
      width = 9;
      next = 258;
    }
    prefix = c;
  }
  if (prefix >= 0) {
    writer.Put(prefix, width);
    if (next < 4096 && next == (1 << width) - early && width < 12) ++width;
  }
  writer.Put(257, width);
  return writer.Finish();
}

std::vector<uint8_t> NineBitCodes(const std::vector<int> &codes, bool lsbFirst) {
  CodeWriter writer(lsbFirst);
  for (int code : codes) writer.Put(static_cast<uint32_t>(code), 9);
  return writer.Finish();
}
