#include "ui/run_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const auto found = autostart_entry();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, entry);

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

// A user with no home folder at all (no variables, no account entry) gets an error, and nothing
// lands in the current folder.
TEST(RunAtLogin, NoHomeIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become a user without an account entry";
  test::TempHome home;
  const auto here = home.root() / "current";
  std::filesystem::create_directories(here);
  std::filesystem::permissions(here, std::filesystem::perms::all);
  std::filesystem::permissions(home.root(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // An id that no account holds.
    if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::chdir(here.c_str()) != 0) ::_exit(2);
    const Status on = set_run_at_login(true, "/opt/nyro/nyro");
    const Status off = set_run_at_login(false, {});
    const bool right = !on.ok() &&
                       on.error() == "no home folder is known for the autostart entry" &&
                       !off.ok() && std::filesystem::is_empty(".");
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_empty(here));
}

}  // namespace
}  // namespace nyro::ui
