// The plug-in's string tables and its dialog as data, generated from
// resources/texts.json into resource_tables.cpp. The Linux layer serves
// LoadStringA and DialogBoxParamA from them; all texts are UTF-8.
#ifndef IXO_RESOURCE_TABLES_H
#define IXO_RESOURCE_TABLES_H

#include <stdint.h>

struct ResourceString {
  uint16_t id;
  const char *text;
};

enum ResourceControlKind { kControlPushButton = 1, kControlAutoRadio = 2 };

// Positions and sizes in dialog units, as the Windows resource has them.
struct ResourceControl {
  uint16_t id;
  uint8_t kind;
  int16_t x, y, cx, cy;
  const char *text;
};

struct ResourceDialog {
  uint16_t id;
  const char *caption;
  const char *fontName;
  int16_t fontSize;
  int16_t x, y, cx, cy;
  uint32_t style;
  const ResourceControl *controls;
  int controlCount;
};

struct ResourceLanguage {
  uint16_t languageId;  // Windows language identifier (1033 English, ...)
  const char *name;
  const ResourceString *strings;  // in id order
  int stringCount;
  const ResourceDialog *dialogs;
  int dialogCount;
};

// A locale tag as the environment gives it ("de", "zh_TW") and its language.
struct ResourceLocale {
  const char *tag;
  uint16_t languageId;
};

extern const ResourceLanguage ResourceLanguages[];
extern const int ResourceLanguageCount;
extern const uint16_t ResourceFallbackLanguage;
extern const ResourceLocale ResourceLocales[];
extern const int ResourceLocaleCount;

#endif
