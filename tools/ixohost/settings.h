// The host's side of the settings file: the plug-in reads it at each
// operation, the host sets the keys it wants first. The file is shared by
// the whole plug-in family, so the host never rewrites it: it sets its keys
// in a private copy and hands the plug-in that.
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

// A private copy of a settings file for one command, in a folder of its
// own under the temporary folder; the copy and its folder go when the
// object does (or when the process is interrupted before that).
class SettingsCopy {
 public:
  SettingsCopy() = default;
  SettingsCopy(const SettingsCopy &) = delete;
  SettingsCopy &operator=(const SettingsCopy &) = delete;
  ~SettingsCopy();
  // Copies the file at original, byte for byte; a missing file gives an
  // empty copy. False, with the reason in error, when original cannot be
  // read or the copy cannot be written; original is only ever read.
  bool Make(const std::string &original, std::string *error);
  const std::string &Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

#endif
