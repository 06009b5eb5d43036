/*
 * Checks how an executable path becomes desktop-entry text. It covers Exec quoting and escaping,
 * and the refusal of paths holding control characters. It also checks that whole entries pass the
 * system validator.
 */
#include "update/install/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "update/support/xdg_home.h"

namespace nyro::install {
namespace {

// Quoting starts only when a reserved character such as a space appears. Inside quotes, a
// backslash guards '"', '$', '`' and '\'. Entry-value escaping then doubles every backslash, so a
// quote is written as two backslashes and the quote. '%' is doubled whether quoted or not.
TEST(DesktopEntry, QuotesAndEscapesExecArguments) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/nyro/nyro", "/opt/nyro/nyro"},
      {"/home/a b/nyro", R"("/home/a b/nyro")"},
      {R"(/x/"q"/nyro)", R"("/x/\\"q\\"/nyro")"},
      {"/x/$HOME`id`/nyro", R"("/x/\\$HOME\\`id\\`/nyro")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%/nyro", "/x/100%%/nyro"},
      {"/x/100% (b)/nyro", R"("/x/100%% (b)/nyro")"},
      {"/x/~me;&|<>*?#'", R"("/x/~me;&|<>*?#'")"},
      {"/x/\xd9\x86\xd9\x8a\xd8\xb1\xd9\x88", "/x/\xd9\x86\xd9\x8a\xd8\xb1\xd9\x88"},
  };
  for (const auto& c : cases) {
    auto exec = exec_argument(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // entry_value writes a leading space as \s and doubles each backslash, independently of Exec
  // quoting.
  EXPECT_EQ(*entry_value(" lead\\ing"), "\\slead\\\\ing");
}

TEST(DesktopEntry, RefusesPathsThatCouldAddLines) {
  // Line breaks, a tab, DEL and the non-ASCII sequences must make all three builders return
  // nothing, so no path can add a line to an entry.
  for (const char* path :
       {"/x/a\nExec=evil", "/x/a\rb", "/x/tab\there", "/x/\x7f", "/x/\xc2\x85", "/x/\xff\xfe"}) {
    EXPECT_FALSE(exec_argument(path)) << path;
    EXPECT_FALSE(shortcut_entry(path)) << path;
    EXPECT_FALSE(scheme_entry(path)) << path;
  }
}

// Runs /usr/bin/desktop-file-validate, so this test needs that tool installed; each entry is
// written to its own file under the temporary home.
TEST(DesktopEntry, EntriesPassTheValidator) {
  test::XdgHome home;
  int n = 0;
  for (const char* exe : {"/opt/nyro/nyro", "/home/a b/c\"d$e`f\\g%h/nyro"}) {
    for (auto entry : {shortcut_entry(exe), scheme_entry(exe)}) {
      ASSERT_TRUE(entry);
      const auto file = home.root() / ("entry" + std::to_string(n++) + ".desktop");
      test::write_text(file, *entry);
      auto check = test::run_process({"/usr/bin/desktop-file-validate", file.string()});
      EXPECT_EQ(check.exit_code, 0) << *entry << check.out << check.err;
    }
  }
  EXPECT_EQ(*shortcut_entry("/home/a b/nyro"),
            "[Desktop Entry]\nType=Application\nName=NYRO\nExec=\"/home/a b/nyro\"\n"
            "Path=/home/a b\nTerminal=false\n");
  EXPECT_EQ(*scheme_entry("/home/a b/nyro"),
            "[Desktop Entry]\nType=Application\nName=NYRO invite\nExec=\"/home/a b/nyro\" open "
            "%u\nMimeType=x-scheme-handler/nyro;\nNoDisplay=true\nTerminal=false\n");
}

}  // namespace
}  // namespace nyro::install
