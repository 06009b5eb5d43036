#include "ui/run_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../support/process.h"
#include "../support/temp_home.h"
#include "proto/config.h"

namespace nyro::ui {
namespace {

// The entry in a temporary configuration home: written with the quoting rules, accepted by
// desktop-file-validate, readable by all, and removed again when the setting goes off.
TEST(RunAtLogin, EntryWrittenAndRemoved) {
  test::TempHome home;
  const auto config = home.root() / "xdg config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const auto entry = config / "autostart" / "nyro.desktop";
  EXPECT_EQ(autostart_entry(), entry);

  EXPECT_TRUE(set_run_at_login(false, {}).ok());  // never written: nothing to do
  const std::filesystem::path exe = home.root() / "my games" / "nyro$1";
  ASSERT_TRUE(set_run_at_login(true, exe).ok());
  const std::string text = proto::read_file(entry).value_or("");
  EXPECT_NE(text.find("Exec=\"" + (home.root() / "my games").string() + "/nyro\\\\$1\"\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const auto check = test::run_process({"desktop-file-validate", entry.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  ASSERT_TRUE(set_run_at_login(true, "/opt/nyro/nyro").ok());  // replaced
  EXPECT_NE(proto::read_file(entry).value_or("").find("Exec=/opt/nyro/nyro\n"), std::string::npos);
  EXPECT_FALSE(set_run_at_login(true, "/opt/ny\nro").ok());
  EXPECT_TRUE(std::filesystem::exists(entry));

  ASSERT_TRUE(set_run_at_login(false, {}).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace nyro::ui
