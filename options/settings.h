// The save settings: the compression choice and the JPEG quality, kept in the
// family's shared INI file and read again by every operation that needs them.
#ifndef IXO_SETTINGS_H
#define IXO_SETTINGS_H

#include "interface/module.h"

const int32_t kIniPathBytes = 288;
const int32_t kSettingNameBytes = 32;

extern char IniPath[kIniPathBytes];
extern char SectionName[kSettingNameBytes];
extern char KeyName[kSettingNameBytes];
extern int32_t CompressType;
extern int32_t JpegQuality;
// The extended-writing switch and the Deflate level, read by the header
// writers (LoadExtendedWrite) and kept for the image export that follows.
extern int32_t ExtendedWrite;
extern int32_t DeflateLevel;

// String resources naming the settings.
enum SettingStrings : uint32_t {
  kStringIniFile = 82,
  kStringJpegSection = 1002,
  kStringQualityKey = 1003,
  kStringTiffSection = 4003,
  kStringCompressKey = 4005
};

// CompressType choices.
enum CompressTypeValue {
  kCompressTypeNone = 0,
  kCompressTypePackBits = 1,
  kCompressTypeLzw = 2,
  kCompressTypeFax3 = 3,
  kCompressTypeFax4 = 4,
  kCompressTypeJpeg = 5,
  kCompressTypeYcbcr = 6,
  kCompressTypeDeflate = 7  // with extended writing only
};

void ResolveIniPath();
// Loads the section and key of the CompressType setting into SectionName and
// KeyName.
void LoadCompressTypeNames();
void LoadSaveSettings();
// Reads ExtendedWrite (1 on, anything else off) and DeflateLevel (1 to 12,
// else 6) from the module's section.
void LoadExtendedWrite();

#endif
