// The save settings file and its path, and the subformat exports. The names
// of the section, the key and the file are string resources, loaded at each
// use, so a language version may name its key differently.
#include "options/settings.h"

char IniPath[kIniPathBytes];
char SectionName[kSettingNameBytes];
char KeyName[kSettingNameBytes];
int32_t CompressType;
int32_t JpegQuality;
int32_t ExtendedWrite;
int32_t DeflateLevel;

namespace {

const int32_t kDefaultQuality = 50;
const int32_t kMaxQuality = 99;
// A path of this many characters or fewer names a folder, not the file.
const int32_t kFolderPathMax = 9;
// The keys are the same in every language version; only the section name
// comes from the string resources, as for the compression setting.
const char kExtendedWriteKey[] = "ExtendedWrite";
const char kDeflateLevelKey[] = "DeflateLevel";
const int32_t kDefaultDeflateLevel = 6;
const int32_t kMaxDeflateLevel = 12;

// A string resource, or the English text when the resources cannot give it:
// the settings must still be read and written under their usual names.
void LoadName(uint32_t id, const char *fallback, char *out, int32_t size) {
  if (LoadStringA(ModuleInstance, id, out, size) <= 0) lstrcpynA(out, fallback, size);
}

void LoadIniFileName(char *out, int32_t size) {
  LoadName(kStringIniFile, "DEDIZO.INI", out, size);
}

struct SubformatOfChoice {
  int32_t compressType;
  int32_t subformat;
};
// ixoGetSubformat's numbering of the choices; anything else reports 0.
const SubformatOfChoice kSubformats[] = {
    {kCompressTypeNone, 0}, {kCompressTypePackBits, 5}, {kCompressTypeLzw, 3},
    {kCompressTypeFax3, 2}, {kCompressTypeFax4, 4},     {kCompressTypeJpeg, 7},
    {kCompressTypeYcbcr, 0}};

// The subformats a host may ask for with ixoSetSubformat.
const int32_t kAcceptedSubformats[] = {0, 2, 4, 5};

// Hosts on Linux give folders with '/', Windows hosts with '\\' (and
// Windows takes '/' as well), so the folder ends at the last of either.
char *LastSeparator(char *path) {
  char *last = nullptr;
  for (char *c = path; *c; ++c)
    if (*c == '\\' || *c == '/') last = c;
  return last;
}

}  // namespace

void ResolveIniPath() {
  char name[kSettingNameBytes];
  LoadIniFileName(name, (int32_t)sizeof name);
  char root[4];
  lstrcpynA(root, IniPath, (int)sizeof root);
  if (GetDriveTypeA(root) == DRIVE_CDROM) {
    // A read-only medium cannot keep the settings: use the file of that name
    // in the Windows folder.
    lstrcpynA(IniPath, name, kIniPathBytes);
    return;
  }
  int32_t length = lstrlenA(IniPath);
  if (length > kFolderPathMax) return;
  char *lastSeparator = LastSeparator(IniPath);
  if (!lastSeparator) {
    // Nothing to cut (no path set yet, or a bare name): the bare file name
    // sends the profile functions to the Windows folder.
    lstrcpynA(IniPath, name, kIniPathBytes);
    return;
  }
  lastSeparator[1] = '\0';
  // At most 9 + 31 characters: always fits.
  lstrcatA(IniPath, name);
}

void LoadCompressTypeNames() {
  LoadName(kStringTiffSection, "TIFF", SectionName, kSettingNameBytes);
  LoadName(kStringCompressKey, "CompressType", KeyName, kSettingNameBytes);
}

void LoadSaveSettings() {
  LoadCompressTypeNames();
  ResolveIniPath();
  CompressType = (int32_t)GetPrivateProfileIntA(SectionName, KeyName, kCompressTypeNone, IniPath);
  LoadName(kStringJpegSection, "JPEG", SectionName, kSettingNameBytes);
  LoadName(kStringQualityKey, "QFACTOR", KeyName, kSettingNameBytes);
  JpegQuality = (int32_t)GetPrivateProfileIntA(SectionName, KeyName, kDefaultQuality, IniPath);
  if (JpegQuality < 0 || JpegQuality > kMaxQuality) JpegQuality = kDefaultQuality;
}

void LoadExtendedWrite() {
  char section[kSettingNameBytes];
  LoadName(kStringTiffSection, "TIFF", section, kSettingNameBytes);
  ResolveIniPath();
  ExtendedWrite = GetPrivateProfileIntA(section, kExtendedWriteKey, 0, IniPath) == 1 ? 1 : 0;
  int32_t level = (int32_t)GetPrivateProfileIntA(section, kDeflateLevelKey, kDefaultDeflateLevel,
                                                 IniPath);
  DeflateLevel = level >= 1 && level <= kMaxDeflateLevel ? level : kDefaultDeflateLevel;
}

extern "C" {

IXO_EXPORT char *WINAPI ixoSetDedizoIniPath(const char *path) {
  // A longer path is cut to what the buffer holds rather than overrunning it.
  lstrcpynA(IniPath, path ? path : "", kIniPathBytes);
  return IniPath;
}

IXO_EXPORT int32_t WINAPI ixoSetSubformat(int32_t number) {
  for (int32_t accepted : kAcceptedSubformats)
    if (number == accepted) return 1;
  ErrorCode = kErrorBadSubformatNumber;
  return 0;
}

IXO_EXPORT int32_t WINAPI ixoGetSubformat(int32_t ignored) {
  (void)ignored;
  LoadSaveSettings();
  for (const SubformatOfChoice &choice : kSubformats)
    if (choice.compressType == CompressType) return choice.subformat;
  return 0;
}

}  // extern "C"
