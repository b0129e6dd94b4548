// The host's side of the settings file: the plug-in reads it at each
// operation, the host writes the keys it wants there first.
#ifndef IXOHOST_SETTINGS_H
#define IXOHOST_SETTINGS_H

#include <string>

// Sets key=value in [section] of the INI file at path and keeps every other
// line as it was; the file, the section and the key are added when missing.
// Names match without regard to ASCII case, as the profile functions match
// them. The file is rewritten only when the value changes. False when the
// file cannot be read back or written.
bool SetIniValue(const std::string &path, const std::string &section, const std::string &key,
                 const std::string &value);

#endif
