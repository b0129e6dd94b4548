// What the files of the Linux layer share among themselves (none of it is
// in the Windows interface the module sees).
#ifndef IXO_LINUX_LAYER_H
#define IXO_LINUX_LAYER_H

#include <string>

#include "resources/resource_tables.h"

namespace layer {

// The resource language the environment asks for (LC_ALL, LC_MESSAGES, LANG),
// the fallback language when none of ours matches.
const ResourceLanguage &CurrentLanguage();
const ResourceLanguage *FindLanguage(uint16_t languageId);
// The language identifier for one locale value ("de_DE.UTF-8"), 0 when none.
uint16_t LanguageForLocale(const char *locale);

// The system folder: $IXO_SYSTEM_DIR, else $HOME/.config/ixo.
std::string SystemFolder();
// A Windows-style path as a POSIX one: every backslash separates folders.
std::string NativePath(const char *path);
// True when the name has no folder in it.
bool IsBareName(const char *path);

// CloseHandle for a file mapping object: FALSE when object is none.
bool CloseFileMapping(void *object);

}  // namespace layer

#endif
