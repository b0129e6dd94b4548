/*
 * Turns one TIFF file into many damaged ones, each a full copy of the seed with one deliberate
 * change or a few drawn ones, or the seed cut short. The seed is parsed once into directory and
 * entry positions, and each generator uses those positions to decide where to write. Generators
 * hand their results to a shared Maker, which appends them to the caller's list under a name
 * describing the damage. One random generator runs through the directory and random passes in
 * turn, so the order of draws is part of the result. A separate entry point patches a single field
 * in place.
 */
#include "mutations.h"

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>

namespace {

// A view of the file's directories as the TIFF layout places them.
struct Entry {
  size_t at;  // file position of the 12-byte entry
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // The raw four bytes read as one number, whatever the type. A single SHORT of 5 in a big-endian
  // file therefore reads as 0x00050000 here, and as 5 in a little-endian one.
  uint32_t value;
};
struct Directory {
  size_t at;  // position of the entry count
  // The count as stored; entries holds fewer when the file ends inside the list.
  uint16_t count;
  std::vector<Entry> entries;
  // Worked out from the stored count, so it can lie past the end of the file.
  size_t linkAt;
};

struct Layout {
  bool big = false;
  std::vector<Directory> directories;
};

// Does no bounds check, so callers test the range first. Bytes 01 02 give 0x0102 when big is true
// and 0x0201 when it is false.
uint32_t Get(const std::vector<uint8_t> &b, size_t at, int bytes, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    uint32_t byte = b[at + i];
    v |= big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
  }
  return v;
}

void Put(std::vector<uint8_t> &b, size_t at, int bytes, uint32_t v, bool big) {
  // A write that does not fit is dropped whole, so a mutant built on it stays equal to the seed
  // but is still added.
  if (at + bytes > b.size()) return;
  for (int i = 0; i < bytes; ++i) {
    int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
    b[at + i] = (uint8_t)(v >> shift);
  }
}

Layout Parse(const std::vector<uint8_t> &b) {
  Layout layout;
  if (b.size() < 8) return layout;
  layout.big = b[0] == 'M';
  uint32_t next = Get(b, 4, 4, layout.big);
  // Directory positions already visited; a link back to one of them ends the walk instead of
  // looping.
  std::set<uint32_t> seen;
  while (next && next + 2 <= b.size() && seen.insert(next).second &&
         layout.directories.size() < 8) {
    Directory dir;
    dir.at = next;
    dir.count = (uint16_t)Get(b, next, 2, layout.big);
    for (uint32_t i = 0; i < dir.count; ++i) {
      size_t at = next + 2 + 12 * (size_t)i;
      // Keeps only entries that lie wholly in the file, so later code can read or write all 12
      // bytes of an entry.
      if (at + 12 > b.size()) break;
      dir.entries.push_back(Entry{at, (uint16_t)Get(b, at, 2, layout.big),
                                  (uint16_t)Get(b, at + 2, 2, layout.big),
                                  Get(b, at + 4, 4, layout.big), Get(b, at + 8, 4, layout.big)});
    }
    // With a directory at 8 and a count of 12, the link is at 8 + 2 + 144 = 154.
    dir.linkAt = next + 2 + 12 * (size_t)dir.count;
    layout.directories.push_back(dir);
    if (dir.linkAt + 4 > b.size()) break;
    next = Get(b, dir.linkAt, 4, layout.big);
  }
  return layout;
}

// Size of one array element. Types not listed count as one byte, so for them the test for values
// held in the entry compares the bare count with 4.
int TypeBytes(uint16_t type) {
  switch (type) {
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 1;
  }
}

// Keeps a reference to the seed and a pointer to the output, so both must outlive it. Since every
// change is made on a fresh copy, the positions in the layout hold for each mutant.
class Maker {
 public:
  Maker(const std::vector<uint8_t> &seed, std::vector<Mutant> *out)
      : seed_(seed), layout_(Parse(seed)), out_(out) {}

  void Add(const std::string &name, std::vector<uint8_t> bytes) {
    out_->push_back(Mutant{name, std::move(bytes)});
  }
  std::vector<uint8_t> Copy() const { return seed_; }
  const Layout &layout() const { return layout_; }
  bool big() const { return layout_.big; }

  // The entry's value field set to v, as the entry's own type holds it, and
  // once as a LONG of count 1.
  void SetValue(const Entry &e, const std::string &what, uint32_t v) {
    std::vector<uint8_t> b = Copy();
    // Up to two SHORTs sit in the field itself, so only the first is replaced and v is cut to 16
    // bits: 100000 is stored as 34464, though the name says 100000. In other cases all four bytes
    // are replaced, which for a longer array is its file position.
    if (e.type == 3 && e.count <= 2) Put(b, e.at + 8, 2, v, big());
    else Put(b, e.at + 8, 4, v, big());
    Add(what + "=" + std::to_string(v), b);
    // The LONG form carries all 32 bits, so values above 0xFFFF reach the reader uncut.
    if (e.type == 3) {
      b = Copy();
      Put(b, e.at + 2, 2, 4, big());
      Put(b, e.at + 4, 4, 1, big());
      Put(b, e.at + 8, 4, v, big());
      Add(what + " LONG=" + std::to_string(v), b);
    }
  }

  // Every value of an array entry (strip positions or counts) set to v.
  void SetArray(const Entry &e, const std::string &what, uint32_t v) {
    std::vector<uint8_t> b = Copy();
    int size = TypeBytes(e.type);
    // Arrays of four bytes or less lie in the value field; longer ones lie where it points. The
    // 64-bit product keeps a huge count from wrapping to a small size.
    if ((uint64_t)e.count * size <= 4) {
      for (uint32_t i = 0; i < e.count; ++i) Put(b, e.at + 8 + i * size, size, v, big());
    } else {
      // Stops at the first element that would cross the end of the file, so an array running past
      // it is still changed in part.
      for (uint64_t i = 0; i < e.count && e.value + (i + 1) * size <= b.size(); ++i) {
        Put(b, e.value + i * size, size, v, big());
      }
    }
    Add(what + " all=" + std::to_string(v), b);
    // Only the last one.
    b = Copy();
    if ((uint64_t)e.count * size <= 4) Put(b, e.at + 8 + (e.count - 1) * size, size, v, big());
    else if (e.count && e.value + (uint64_t)e.count * size <= b.size())
      Put(b, e.value + (e.count - 1) * size, size, v, big());
    Add(what + " last=" + std::to_string(v), b);
  }

 private:
  const std::vector<uint8_t> &seed_;
  Layout layout_;
  std::vector<Mutant> *out_;
};

std::string Hex(size_t v) {
  char text[32];
  snprintf(text, sizeof text, "@%zx", v);
  return text;
}

void Truncations(Maker &m, const std::vector<uint8_t> &seed) {
  // A set, so cuts that coincide give one mutant, and they come out in rising order.
  std::set<size_t> lengths = {0, 1, 2, 3, 4, 7, 8, seed.size() / 2, seed.size() - 1};
  for (const Directory &dir : m.layout().directories) {
    // Before, inside and after the entry count, at an entry boundary halfway down the list, inside
    // the first entry's count field, and before and inside the link.
    for (size_t cut : {dir.at, dir.at + 1, dir.at + 2, dir.at + 2 + 12 * (size_t)(dir.count / 2),
                       dir.at + 8, dir.linkAt, dir.linkAt + 2}) {
      lengths.insert(cut);
    }
    for (const Entry &e : dir.entries) {
      if (e.tag == 273) {
        // Into the first strip and the last one.
        lengths.insert(e.value + 1);
        int size = TypeBytes(e.type);
        // The array must lie within the file before Get reads strip positions from it.
        if ((uint64_t)e.count * size > 4 && e.value + (uint64_t)e.count * size <= seed.size()) {
          lengths.insert(e.value + size);
          lengths.insert(Get(seed, e.value, size, m.big()) + 3);
          lengths.insert(Get(seed, e.value + (e.count - 1) * size, size, m.big()) + 1);
        }
      }
      if ((uint64_t)e.count * TypeBytes(e.type) > 4) lengths.insert(e.value + 1);
    }
  }
  for (size_t n : lengths) {
    // A length at or past the end would remove nothing.
    if (n >= seed.size()) continue;
    m.Add("cut " + std::to_string(n), std::vector<uint8_t>(seed.begin(), seed.begin() + n));
  }
}

void HeaderFields(Maker &m, const std::vector<uint8_t> &seed) {
  std::vector<uint8_t> b = m.Copy();
  std::swap(b[0], b[1]);
  // Only the byte-order mark changes; the numbers behind it keep their old order and so read
  // byte-swapped.
  b[0] = b[1] = m.big() ? 'I' : 'M';
  m.Add("other byte order", b);
  b = m.Copy();
  Put(b, 2, 2, 43, m.big());
  m.Add("magic 43", b);
  for (uint32_t v : {0u, 1u, 7u, (uint32_t)seed.size(), (uint32_t)seed.size() - 2, 0x7FFFFFFFu,
                     0xFFFFFFFFu, 0x80000000u}) {
    b = m.Copy();
    Put(b, 4, 4, v, m.big());
    m.Add("first directory=" + std::to_string(v), b);
  }
}

void DirectoryFields(Maker &m, std::mt19937 &rng, size_t size) {
  const auto &dirs = m.layout().directories;
  for (size_t d = 0; d < dirs.size(); ++d) {
    const Directory &dir = dirs[d];
    std::string where = "dir " + std::to_string(d);
    // Changing the count also moves where a reader looks for the link: one entry fewer puts it 12
    // bytes earlier, inside the last entry. For a count of 0, the last value wraps and is stored
    // as 0xFFFF.
    for (uint32_t v : {0u, 1u, 2u, 0x7FFFu, 0x8000u, 0xFFFFu, 2731u, (uint32_t)dir.count + 1,
                       (uint32_t)dir.count - 1}) {
      std::vector<uint8_t> b = m.Copy();
      Put(b, dir.at, 2, v, m.big());
      m.Add(where + " entry count=" + std::to_string(v), b);
    }
    // Links: to itself, back to the first directory, past the end.
    for (uint32_t v : {(uint32_t)dir.at, (uint32_t)dirs[0].at, (uint32_t)size, 0xFFFFFFFFu,
                       (uint32_t)size - 3, 8u}) {
      std::vector<uint8_t> b = m.Copy();
      Put(b, dir.linkAt, 4, v, m.big());
      m.Add(where + " link=" + std::to_string(v), b);
    }
    if (d > 1) continue;  // the entries of the first two directories
    const uint16_t types[] = {0, 1, 2, 3, 4, 5, 7, 11, 12, 13, 16, 0xFFFF};
    const uint32_t counts[] = {0, 1, 2, 3, 0x7FFFFFFF, 0xFFFFFFFF, 0x40000000, 0x10000, 0x8000};
    const uint32_t values[] = {0, 1, (uint32_t)size, (uint32_t)size - 1, 0x7FFFFFFF, 0xFFFFFFFF,
                               0x80000000, 0xFFFF};
    for (const Entry &e : dir.entries) {
      std::string name = where + " tag " + std::to_string(e.tag);
      // Six drawn mutants per entry. Changing the tables' lengths or the number of draws changes
      // the drawn mutants that follow, those of Random included.
      for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> b = m.Copy();
        uint16_t type = types[rng() % (sizeof types / sizeof types[0])];
        Put(b, e.at + 2, 2, type, m.big());
        m.Add(name + " type=" + std::to_string(type), b);
        b = m.Copy();
        uint32_t count = counts[rng() % (sizeof counts / sizeof counts[0])];
        Put(b, e.at + 4, 4, count, m.big());
        m.Add(name + " count=" + std::to_string(count), b);
        b = m.Copy();
        uint32_t value = values[rng() % (sizeof values / sizeof values[0])];
        Put(b, e.at + 8, 4, value, m.big());
        m.Add(name + " value=" + std::to_string(value), b);
      }
      // Goes through SetValue, so an entry of type SHORT yields two mutants for each value.
      auto set = [&](std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) m.SetValue(e, name, v);
      };
      switch (e.tag) {
        case 256:  // ImageWidth
        case 257:  // ImageLength
          set({0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 100000});
          break;
        case 258:  // BitsPerSample
          set({0, 1, 2, 3, 4, 7, 9, 12, 15, 16, 17, 24, 32, 64, 0x8000, 0xFFFF});
          break;
        case 259:  // Compression
          set({0, 1, 2, 3, 4, 5, 6, 7, 8, 32773, 0xFFFF});
          break;
        case 262:  // Photometric
          set({0, 1, 2, 3, 4, 5, 6, 8, 0xFFFF});
          break;
        case 266:  // FillOrder
          set({0, 2, 3});
          break;
        case 277:  // SamplesPerPixel
          set({0, 1, 2, 3, 4, 5, 8, 9, 0x8000, 0xFFFF});
          break;
        case 278:  // RowsPerStrip
          set({0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0xFFFFFFFF});
          break;
        case 284:  // PlanarConfig
          set({0, 1, 2, 3});
          break;
        case 292:  // T4Options
          set({1, 2, 4, 5, 0xFFFFFFFF});
          break;
        // Two SHORTs packed in one number with equal halves, so 0x00020002 reads as 2 and 2 in
        // either byte order. For a SHORT entry, only the LONG form writes both halves.
        case 530:  // YCbCrSubsampling
          set({0, 0x00010001, 0x00040004, 0x00020002});
          break;
      }
      if (e.tag == 273 || e.tag == 279) {
        for (uint32_t v : {0u, 1u, (uint32_t)size, (uint32_t)size - 1, 0x7FFFFFFFu, 0xFFFFFFFFu,
                           0x80000000u}) {
          m.SetArray(e, name, v);
        }
        // The array's count without its values: one more, far more.
        for (uint32_t c : {e.count + 1, e.count * 1000 + 7, 0u}) {
          std::vector<uint8_t> b = m.Copy();
          Put(b, e.at + 4, 4, c, m.big());
          m.Add(name + " array count=" + std::to_string(c), b);
        }
      }
      if (e.tag == 320 || e.tag == 347) {  // ColorMap, JPEGTables
        for (uint32_t c : {0u, 3u, 48u, 768u, 769u, 3u * 65535u, 0xFFFFFFFFu}) {
          std::vector<uint8_t> b = m.Copy();
          Put(b, e.at + 4, 4, c, m.big());
          m.Add(name + " count=" + std::to_string(c), b);
        }
      }
    }
  }
}

// Bit flips and byte sets: half in the header and the directories, where
// every byte means something, half anywhere.
void Random(Maker &m, const std::vector<uint8_t> &seed, std::mt19937 &rng) {
  if (seed.empty()) return;
  // End of the furthest directory including its link, held within the file; at least the 8 header
  // bytes.
  size_t structure = 8;
  for (const Directory &dir : m.layout().directories) {
    structure = std::max(structure, std::min(seed.size(), dir.linkAt + 4));
  }
  // Even rounds aim inside a drawn directory, rounds 1, 5, 9 and so on anywhere before the end of
  // the structure, and rounds 3, 7, 11 and so on anywhere in the file. An even round also falls
  // back to the whole file when there is no directory or the draw lands past the end.
  auto position = [&](int k) -> size_t {
    const auto &dirs = m.layout().directories;
    if (k % 2 == 0 && !dirs.empty()) {
      const Directory &dir = dirs[rng() % dirs.size()];
      size_t span = dir.linkAt + 4 - dir.at;
      size_t at = dir.at + rng() % span;
      if (at < seed.size()) return at;
    }
    return rng() % (k % 4 == 1 ? std::min(seed.size(), structure) : seed.size());
  };
  const uint8_t sets[] = {0x00, 0xFF, 0x80, 0x7F};
  for (int k = 0; k < 50; ++k) {
    std::vector<uint8_t> b = m.Copy();
    int flips = 1 + (int)(rng() % 4);
    std::string name = "flip";
    for (int i = 0; i < flips; ++i) {
      // Position and bit are drawn in separate statements, which fixes their order and keeps the
      // results reproducible.
      size_t at = position(k);
      int bit = (int)(rng() % 8);
      // The same bit can be drawn twice, which restores it; the name lists both flips.
      b[at] ^= (uint8_t)(1 << bit);
      name += " " + Hex(at) + "." + std::to_string(bit);
    }
    m.Add(name, b);
  }
  for (int k = 0; k < 50; ++k) {
    std::vector<uint8_t> b = m.Copy();
    int count = 1 + (int)(rng() % 3);
    std::string name = "set";
    for (int i = 0; i < count; ++i) {
      size_t at = position(k);
      uint8_t v = sets[rng() % 4];
      b[at] = v;
      name += " " + Hex(at) + "=" + std::to_string(v);
    }
    m.Add(name, b);
  }
}

}  // namespace

std::vector<Mutant> MutantsOf(const std::vector<uint8_t> &seed, uint32_t randomSeed,
                              bool structural) {
  std::vector<Mutant> out;
  // The standard fixes this generator's output, and plain remainders are used instead of library
  // distributions, whose results vary between implementations.
  std::mt19937 rng(randomSeed);
  Maker maker(seed, &out);
  if (seed.size() < 8) return out;
  if (structural) {
    Truncations(maker, seed);
    HeaderFields(maker, seed);
    DirectoryFields(maker, rng, seed.size());
  }
  // Runs after DirectoryFields has drawn from the same generator, so one randomSeed generally
  // gives different flips with structural on and off.
  Random(maker, seed, rng);
  return out;
}

bool SetEntryField(std::vector<uint8_t> &file, uint16_t tag, EntryField field, uint32_t value) {
  Layout layout = Parse(file);
  if (layout.directories.empty()) return false;
  // Only the first entry with the tag is changed; later duplicates stay as they are.
  for (const Entry &e : layout.directories[0].entries) {
    if (e.tag != tag) continue;
    // A type keeps the low 16 bits of value. The value field is written as one 4-byte number, so a
    // SHORT of 5 in a big-endian file must be passed as 0x00050000.
    if (field == kEntryType) Put(file, e.at + 2, 2, value, layout.big);
    else Put(file, e.at + (field == kEntryCount ? 4 : 8), 4, value, layout.big);
    return true;
  }
  return false;
}
