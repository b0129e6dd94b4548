// String resources: the tables compiled into the library, in the language the
// environment asks for. The texts are UTF-8; a buffer that is too small gets
// as many whole characters as fit and a terminating zero, as the Windows
// call gives as many characters as fit.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/linux/layer.h"

namespace layer {

const ResourceLanguage *FindLanguage(uint16_t languageId) {
  for (int i = 0; i < ResourceLanguageCount; ++i)
    if (ResourceLanguages[i].languageId == languageId) return &ResourceLanguages[i];
  return nullptr;
}

// "de_DE.UTF-8@euro" matches the tag "de_DE" first, then "de".
uint16_t LanguageForLocale(const char *locale) {
  if (!locale || !*locale) return 0;
  size_t full = strcspn(locale, ".@");
  size_t language = strcspn(locale, "_.@-");
  for (size_t length : {full, language}) {
    for (int i = 0; i < ResourceLocaleCount; ++i) {
      const char *tag = ResourceLocales[i].tag;
      if (strlen(tag) == length && strncasecmp(tag, locale, length) == 0)
        return ResourceLocales[i].languageId;
    }
  }
  return 0;
}

// The first of the three variables that is set decides, as for any program's
// messages; a value we have no texts for means English.
const ResourceLanguage &CurrentLanguage() {
  const char *value = nullptr;
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = getenv(name);
    if (value && *value) break;
    value = nullptr;
  }
  const ResourceLanguage *found = FindLanguage(LanguageForLocale(value));
  if (!found) found = FindLanguage(ResourceFallbackLanguage);
  return *found;
}

}  // namespace layer

namespace {

const char *FindString(const ResourceLanguage &language, UINT id) {
  for (int i = 0; i < language.stringCount; ++i)
    if (language.strings[i].id == id) return language.strings[i].text;
  return nullptr;
}

// Bytes of text that fit in `room` without cutting a UTF-8 sequence.
size_t WholeCharacters(const char *text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t cut = room;
  while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

extern "C" {

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const ResourceLanguage &language = layer::CurrentLanguage();
  const char *text = FindString(language, id);
  if (!text) {
    const ResourceLanguage *fallback = layer::FindLanguage(ResourceFallbackLanguage);
    if (fallback) text = FindString(*fallback, id);
  }
  if (!text) {
    buffer[0] = '\0';
    return 0;
  }
  size_t n = WholeCharacters(text, strlen(text), (size_t)size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return (int)n;
}

}  // extern "C"
