// The settings file's format.
#include <gtest/gtest.h>

#include "sim/host/settings_file.h"
#include "tests/unit/support/seed_recorder.h"

namespace sim::host {
namespace {

// ParseSettings, the text kept as a seed of the settings fuzz target.
bool Parse(const std::string& text, std::vector<Setting>* out, std::string* error) {
  smtest::seeds::Whole("settings", text.data(), text.size());
  return ParseSettings(text, "s.conf", out, error);
}

TEST(SettingsFile, KeysValuesCommentsAndBlanks) {
  std::vector<Setting> s;
  std::string error;
  ASSERT_TRUE(Parse("# a comment\n\n  test.static_address = 192.168.77.2/24  \r\n"
                    "web.password=a=b c\nempty =\n",
                    &s, &error))
      << error;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].key, "test.static_address");
  EXPECT_EQ(s[0].value, "192.168.77.2/24");
  EXPECT_EQ(s[0].line, 3u);
  EXPECT_EQ(s[1].key, "web.password");
  EXPECT_EQ(s[1].value, "a=b c") << "only the first '=' separates";
  EXPECT_EQ(s[2].key, "empty");
  EXPECT_EQ(s[2].value, "");
}

TEST(SettingsFile, MalformedLinesNameTheLineButNotTheValue) {
  for (const char* text : {"just words\n", "= value\n", "two words = x\n"}) {
    SCOPED_TRACE(text);
    std::vector<Setting> s;
    std::string error;
    EXPECT_FALSE(Parse(std::string("ok = 1\n") + text, &s, &error));
    EXPECT_EQ(error, "s.conf:2: not a 'key = value' line");
  }
}

// A path that names no file, or a directory, is an error, not an empty
// file whose defaults would apply.
TEST(SettingsFile, APathThatCannotBeReadIsAnError) {
  for (const char* path : {"/nonexistent/settings.conf", "/tmp"}) {
    std::vector<Setting> s;
    std::string error;
    EXPECT_FALSE(ReadSettingsFile(path, &s, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim::host
