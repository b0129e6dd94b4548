// The export table as a host of the family binds it: every name at its fixed
// ordinal, the decorated name of ordinal 14, empty slots between, nothing else.
#include "harness.h"

#include <string.h>

#include <set>
#include <string>

namespace {

struct ExportEntry {
  int ordinal;
  const char *name;
};

// The gaps count as much as the rows: 15 to 40, 48, 49 and 62 to 68 have to stay empty. The last
// ordinal, 72, is also the slot count that the directory test expects.
const ExportEntry kExports[] = {
    {1, "ixoReadPalette"},         {2, "ixoReadHeader"},          {3, "ixoReadImg"},
    {4, "ixoSavePalette"},         {5, "ixoSaveHeader"},          {6, "ixoSaveImg"},
    {7, "ixoSaveData"},            {8, "ixoIsCorrectHeader"},     {9, "ixoNeedSaveOption"},
    {10, "ixoNeedReadOption"},     {11, "ixoSetSaveOption"},      {12, "ixoSetReadOption"},
    {13, "ixoSetDedizoIniPath"},   {14, "_ixoSaveDIBImgExt@20"},  {41, "xDlgProc"},
    {42, "ixoReadDIBImg"},         {43, "ixoSaveDIBImg"},         {44, "ixoSetWaitingCallback"},
    {45, "ixoReadCurDIBImgLine"},  {46, "ixoSkipDIBImgLine"},     {47, "ixoIsCompress"},
    {50, "ixoSetSubformat"},       {51, "ixoGetSubformat"},       {52, "ixoGetCap"},
    {53, "ixoDecodeImg"},          {54, "ixoEncodeImg"},          {55, "ixoGetErrorCode"},
    {56, "ixoReadAlpha"},          {57, "ixoSaveHeaderWithAlpha"}, {58, "ixoSaveImageWithAlpha"},
    {59, "ixoReadImageWithAlpha"}, {60, "ixoReadHeaderExt"},      {61, "ixoReadDIBImgExt"},
    {69, "ixoGetError"},           {70, "ixoGetImgCount"},        {71, "ixoReadHeaderM"},
    {72, "ixoSaveHeaderM"},
};
const int kExportCount = sizeof kExports / sizeof kExports[0];

// MAKEINTRESOURCEA puts the number where a name pointer would go, with the upper bits zero, which
// is how GetProcAddress tells an ordinal from a string.
void *ByOrdinal(int ordinal) {
  return reinterpret_cast<void *>(GetProcAddress(ixotest::Plugin(), MAKEINTRESOURCEA(ordinal)));
}
// The match is exact, including case and any decoration, so a leading underscore or an @ suffix
// makes a different name.
void *ByName(const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(ixotest::Plugin(), name));
}

// The export directory of the loaded image.
const IMAGE_EXPORT_DIRECTORY *ExportDirectory(const BYTE **base) {
  *base = reinterpret_cast<const BYTE *>(ixotest::Plugin());
  // A module handle is the address the image is mapped at, so its headers can be read in place.
  // Offsets in the directory are relative to that address, which is why the caller gets the base
  // as well.
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(*base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(*base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // Zero means the image has no export directory; adding it to the base would give a pointer to
  // the DOS header instead.
  if (!dir.VirtualAddress) return nullptr;
  return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(*base + dir.VirtualAddress);
}

}  // namespace

IXO_TEST(EveryExportResolvesByOrdinalAndByNameToOneEntry) {
  for (const ExportEntry &e : kExports) {
    void *byOrdinal = ByOrdinal(e.ordinal);
    void *byName = ByName(e.name);
    if (!byOrdinal) ixotest::Fail(__FILE__, __LINE__, std::string("no ordinal for ") + e.name);
    if (!byName) ixotest::Fail(__FILE__, __LINE__, std::string("no name ") + e.name);
    // If both lookups fail, the two nulls compare equal, so only the checks above report the
    // entry.
    if (byOrdinal != byName)
      ixotest::Fail(__FILE__, __LINE__, std::string("ordinal and name differ for ") + e.name);
  }
}

IXO_TEST(UnlistedOrdinalsAreEmptySlots) {
  std::set<int> listed;
  for (const ExportEntry &e : kExports) listed.insert(e.ordinal);
  // Runs past the last listed ordinal, 72, so that an export appended to the end is noticed too.
  for (int ordinal = 1; ordinal <= 80; ++ordinal) {
    if (listed.count(ordinal)) continue;
    if (ByOrdinal(ordinal))
      ixotest::Fail(__FILE__, __LINE__, "ordinal " + std::to_string(ordinal) + " is not empty");
  }
}

// Ordinal 14 is reached only by its decorated name.
IXO_TEST(SaveDibImgExtIsExportedOnlyDecorated) {
  CHECK(ByName("_ixoSaveDIBImgExt@20") != nullptr);
  CHECK(ByName("ixoSaveDIBImgExt") == nullptr);
  CHECK(ByName("ixoSaveDIBImgExt@20") == nullptr);
  // The reverse case: an export listed under its plain name must not also appear in decorated
  // form.
  CHECK(ByName("_ixoReadHeader@12") == nullptr);
  CHECK(ByName("DllMain") == nullptr);
}

IXO_TEST(ExportDirectoryHoldsExactlyTheTable) {
  const BYTE *base;
  const IMAGE_EXPORT_DIRECTORY *dir = ExportDirectory(&base);
  REQUIRE(dir != nullptr);
  CHECK_EQ((long long)dir->Base, 1LL);
  // Counts slots, not exports: with base 1 and a highest ordinal of 72 there are 72 slots, the
  // empty ones included.
  CHECK_EQ((long long)dir->NumberOfFunctions, 72LL);
  // The count catches a missing name and the loop below catches a wrong name or ordinal; neither
  // check is enough alone.
  CHECK_EQ((long long)dir->NumberOfNames, (long long)kExportCount);
  auto names = reinterpret_cast<const DWORD *>(base + dir->AddressOfNames);
  // Runs parallel to the name array, so index i in both describes one export. The stored value is
  // a zero-based slot: ixoDecodeImg is held as 52, and adding the base gives ordinal 53.
  auto ordinals = reinterpret_cast<const WORD *>(base + dir->AddressOfNameOrdinals);
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
    const char *name = reinterpret_cast<const char *>(base + names[i]);
    int ordinal = (int)(ordinals[i] + dir->Base);
    bool known = false;
    for (const ExportEntry &e : kExports)
      if (e.ordinal == ordinal && strcmp(e.name, name) == 0) known = true;
    if (!known)
      ixotest::Fail(__FILE__, __LINE__,
                    std::string("unexpected export ") + name + " @" + std::to_string(ordinal));
  }
}

// A few exports whose results hold in any state, called through the table
// with the Windows calling convention (a wrong argument size would unbalance
// the stack and break the calls that follow).
IXO_TEST(TrivialExportsAnswerThroughTheTable) {
  typedef int32_t(WINAPI * NoArgs)();
  typedef int32_t(WINAPI * OneArg)(int32_t);
  typedef int32_t(WINAPI * TwoArgs)(int32_t, int32_t);
  typedef int32_t(WINAPI * FourArgs)(int32_t, int32_t, int32_t, int32_t);
  typedef int32_t(WINAPI * GetCapFn)(void *);
  auto needSave = reinterpret_cast<NoArgs>(ByOrdinal(9));
  auto needRead = reinterpret_cast<NoArgs>(ByOrdinal(10));
  auto savePalette = reinterpret_cast<TwoArgs>(ByOrdinal(4));
  auto saveData = reinterpret_cast<FourArgs>(ByOrdinal(7));
  auto getCap = reinterpret_cast<GetCapFn>(ByOrdinal(52));
  auto setSubformat = reinterpret_cast<OneArg>(ByOrdinal(50));
  auto getErrorCode = reinterpret_cast<NoArgs>(ByOrdinal(55));
  // Checked before the first call, since calling through a null pointer would end the whole test
  // program.
  REQUIRE(needSave && needRead && savePalette && saveData && getCap && setSubformat &&
          getErrorCode);
  // Repeated so that the answers are seen not to change from call to call, and so that a stack
  // left unbalanced by one call has later calls to upset.
  for (int i = 0; i < 3; ++i) {
    CHECK_EQ(needSave(), 1);
    CHECK_EQ(needRead(), 0);
    CHECK_EQ(savePalette(7, 8), 0);
    CHECK_EQ(saveData(1, 2, 3, 4), 1);
  }
  unsigned char cap[48];
  // The filler shows how far the export writes: cap[44] must still hold 0xEE afterwards, just past
  // the four-byte number at 40.
  memset(cap, 0xEE, sizeof cap);
  CHECK_EQ(getCap(cap), 1);
  CHECK(memcmp(cap, "TIF\0", 4) == 0);
  CHECK_EQ((int)cap[24], 0xBF);
  // Thirteen bytes cover the twelve characters and the terminating zero.
  CHECK(memcmp(cap + 25, "ridoru32.dll", 13) == 0);
  // Put together from single bytes, lowest first, because offset 40 is read from a plain byte
  // array: 0x8B and 0x03 give 139 + 768 = 907.
  CHECK_EQ((int)(cap[40] | cap[41] << 8 | cap[42] << 16 | cap[43] << 24), 907);
  CHECK_EQ((int)cap[44], 0xEE);
  CHECK_EQ(setSubformat(2), 1);
  // The refused value comes right before the error code is read; a freshly loaded module reports 0
  // there, so the order of these calls matters.
  CHECK_EQ(setSubformat(3), 0);
  CHECK_EQ(getErrorCode(), -13);
}
