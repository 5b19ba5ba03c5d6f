/*
 * Turns "key = value" text into a list of settings with their line numbers. ReadSettingsFile loads
 * the whole file into memory and passes it to ParseSettings, with the path as the name for
 * messages. The caller's list is replaced only once every line has parsed.
 */
#include "sim/host/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace sim::host {
namespace {

std::string Trim(const std::string& s) {
  // Including '\r' keeps the line ends of a CRLF file out of the values.
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  const std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool ParseSettings(const std::string& text, const std::string& name, std::vector<Setting>* out, std::string* error) {
  std::istringstream in(text);
  std::string raw;
  unsigned number = 0;
  std::vector<Setting> settings;
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    // Splits at the first '=', so "a = b=c" gives "a" and "b=c". Without one the key is empty and
    // the line is refused below.
    const std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (key.empty() || key.find_first_of(" \t") != std::string::npos) {
      if (error != nullptr) *error = name + ":" + std::to_string(number) + ": not a 'key = value' line";
      return false;
    }
    settings.push_back({key, Trim(line.substr(eq + 1)), number});
  }
  *out = std::move(settings);
  return true;
}

bool ReadSettingsFile(const std::string& path, std::vector<Setting>* out, std::string* error) {
  // Read by hand: a stream opens a directory and then reads nothing
  // without an error, and the board would start on its defaults (the
  // default login among them) as if from an empty file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  bool ok = fd >= 0;
  while (ok) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a real error.
      ok = n == 0;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Saved before close, which may change errno.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    if (error != nullptr) *error = path + ": cannot be read (" + std::strerror(err) + ")";
    return false;
  }
  return ParseSettings(text, path, out, error);
}

}  // namespace sim::host
