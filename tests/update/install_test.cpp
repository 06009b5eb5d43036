/*
 * Exercises installing into the XDG data folder. It checks where the install and desktop folders
 * are found, and that a second install keeps one previous copy. It also checks that the launchers
 * validate and that inside() matches paths by component. Each test gets its own temporary home
 * through XdgHome.
 */
#include "update/install/install.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "update/executable.h"
#include "update/install/xdg.h"
#include "update/support/xdg_home.h"

namespace nyro::install {
namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME counts only when it is absolute; a relative value, or none, falls back to
// .local/share under the test home.
TEST(Install, FollowsTheXdgVariables) {
  test::XdgHome home;
  EXPECT_EQ(install_dir(), home.data() / "NYRO");
  home.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(install_dir(), home.home() / ".local/share/NYRO");
  home.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(install_dir(), home.home() / ".local/share/NYRO");
}

// The first install copies the running test program itself and makes it owner-executable.
// Overwriting it with marker text lets the test tell which copy became nyro.old.
TEST(Install, InstallingTwiceKeepsExactlyOnePreviousCopy) {
  test::XdgHome home;
  auto first = install();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, home.data() / "NYRO" / "nyro");
  EXPECT_EQ(test::read_text(*first), test::read_text(*update::running_executable()));
  EXPECT_NE(fs::status(*first).permissions() & fs::perms::owner_exec, fs::perms::none);
  test::write_text(*first, "the earlier install");

  auto second = install();
  ASSERT_TRUE(second) << second.error();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.data() / "NYRO")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  // Only two names remain after the second install: the new nyro and the marked earlier copy, with
  // no further backups.
  EXPECT_EQ(names, (std::vector<std::string>{"nyro", "nyro.old"}));
  EXPECT_EQ(test::read_text(home.data() / "NYRO" / "nyro.old"), "the earlier install");
}

TEST(Install, WritesValidLaunchersInTheMenuAndOnTheDesktop) {
  test::XdgHome home;
  // No desktop folder yet: only the menu gets a launcher.
  ASSERT_TRUE(install());
  const fs::path menu = home.data() / "applications" / "NYRO.desktop";
  EXPECT_TRUE(fs::exists(menu));
  EXPECT_FALSE(fs::exists(home.home() / "Desktop"));

  // The desktop folder named in user-dirs.dirs.
  fs::create_directories(home.home() / "Bureau de travail");
  // $HOME in XDG_DESKTOP_DIR is replaced by the test home, and the other lines of the file do not
  // affect the result.
  test::write_text(home.config() / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau de "
                   "travail\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  ASSERT_EQ(desktop_dir(), home.home() / "Bureau de travail");
  ASSERT_TRUE(install());
  const fs::path desk = home.home() / "Bureau de travail" / "NYRO.desktop";
  ASSERT_TRUE(fs::exists(desk));
  // Both launchers must pass the validator and start the installed copy, quoted in Exec.
  for (const auto& file : {menu, desk}) {
    auto check = test::run_process({"/usr/bin/desktop-file-validate", file.string()});
    EXPECT_EQ(check.exit_code, 0) << file << check.out << check.err;
    EXPECT_NE(
        test::read_text(file).find("Exec=\"" + (home.data() / "NYRO" / "nyro").string() + "\"\n"),
        std::string::npos);
  }
}

// ~/Desktop is used when it exists and no setting names another folder. A setting that names a
// missing folder gives nullopt rather than that default.
TEST(Install, DesktopFolderDefaultsToHomeDesktopWhenItExists) {
  test::XdgHome home;
  EXPECT_EQ(desktop_dir(), std::nullopt);
  fs::create_directories(home.home() / "Desktop");
  EXPECT_EQ(desktop_dir(), home.home() / "Desktop");
  test::write_text(home.config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/nowhere/at/all\"\n");
  EXPECT_EQ(desktop_dir(), std::nullopt);
}

// inside() follows the symlink, so "link/nyro" counts. It compares whole components, so NYRO2 is
// not inside NYRO. A missing file, the folder itself, or an absent folder all give false.
TEST(Install, InsideComparesWholePathComponents) {
  test::XdgHome home;
  const fs::path dir = home.root() / "NYRO";
  for (const char* name : {"NYRO/nyro", "NYRO/nyro.old", "NYRO/sub/x", "NYRO2/nyro", "other"}) {
    test::write_text(home.root() / name, "x");
  }
  fs::create_symlink(dir, home.root() / "link");
  const struct {
    const char* file;
    bool inside;
  } cases[] = {
      {"NYRO/nyro", true},   {"NYRO/nyro.old", true}, {"NYRO/sub/x", true},    {"link/nyro", true},
      {"NYRO2/nyro", false}, {"other", false},        {"NYRO/missing", false}, {"NYRO", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside(home.root() / c.file, dir), c.inside) << c.file;
  EXPECT_FALSE(inside(home.root() / "NYRO/nyro", home.root() / "absent"));
  EXPECT_FALSE(installed());  // the test program runs from the build folder
}

}  // namespace
}  // namespace nyro::install
