// The damage done to a seed file: a fixed list of structural changes to its
// header and directories (counts, types, value fields, strip arrays, links,
// the fields that size the image) and truncations at every boundary, and a
// reproducible set of bit flips and byte sets drawn from a fixed seed.
#ifndef IXO_TESTS_FUZZ_MUTATIONS_H
#define IXO_TESTS_FUZZ_MUTATIONS_H

#include <stdint.h>

#include <string>
#include <vector>

struct Mutant {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Every mutant of seed; randomSeed makes the drawn ones reproducible. With
// structural false, only the drawn bit flips and byte sets.
std::vector<Mutant> MutantsOf(const std::vector<uint8_t> &seed, uint32_t randomSeed,
                              bool structural = true);

// Sets one field of the first directory's entry for tag: its type, its count
// or its value field (written as 4 bytes in the file's order). False when the
// file has no such entry.
enum EntryField { kEntryType, kEntryCount, kEntryValue };
bool SetEntryField(std::vector<uint8_t> &file, uint16_t tag, EntryField field, uint32_t value);

#endif
