// The settings file the simulator hands the firmware's settings record:
// one "key = value" per line; blank lines and lines starting with '#' are
// ignored; blanks around the key and the value are dropped. Values are
// never echoed in messages (some are secrets).
#pragma once

#include <string>
#include <vector>

namespace sim::host {

struct Setting {
  std::string key;
  std::string value;
  unsigned line = 0;
};

// False with a reason (file and line) when the file cannot be read or a
// line is not a key = value pair.
[[nodiscard]] bool ReadSettingsFile(const std::string& path, std::vector<Setting>* out, std::string* error);
[[nodiscard]] bool ParseSettings(const std::string& text, const std::string& name, std::vector<Setting>* out,
                                 std::string* error);

}  // namespace sim::host
