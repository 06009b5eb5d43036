/*
 * Tests registration of the nyro URL scheme. with_default edits mimeapps.list text so that one
 * handler is the default. register_scheme writes the desktop entry and that default inside a
 * temporary XDG home, and the system xdg tools then check the result.
 */
#include "update/protocol/protocol.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "update/protocol/mimeapps.h"
#include "update/support/xdg_home.h"

namespace nyro::protocol {
namespace {

namespace fs = std::filesystem;

// The new line goes first in an existing [Default Applications] group and replaces any earlier
// line for the same key there. A missing group is added at the end after a blank line, and the
// same key in another group is left alone.
TEST(MimeApps, SetsTheDefaultAndKeepsEveryOtherLine) {
  const char* entry = "x-scheme-handler/nyro=nyro-url.desktop;\n";
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", std::string("[Default Applications]\n") + entry},
      {"other groups only", "[Added Associations]\ntext/plain=a.desktop;",
       std::string("[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n") +
           entry},
      {"group present",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop;\n\n[Other]\nk=v\n",
       std::string("# mine\n[Default Applications]\n") + entry +
           "text/html=firefox.desktop;\n\n[Other]\nk=v\n"},
      {"earlier handler replaced",
       "[Default Applications]\nx-scheme-handler/nyro=old.desktop;\nx-scheme-handler/nyro2=k;\n",
       std::string("[Default Applications]\n") + entry + "x-scheme-handler/nyro2=k;\n"},
      {"same key in another group kept",
       "[Removed Associations]\nx-scheme-handler/nyro=nyro-url.desktop;\n",
       std::string("[Removed Associations]\nx-scheme-handler/nyro=nyro-url.desktop;\n\n"
                   "[Default Applications]\n") +
           entry},
  };
  for (const auto& c : cases) {
    const std::string after = with_default(c.before, "x-scheme-handler/nyro", "nyro-url.desktop");
    EXPECT_EQ(after, c.after) << c.name;
    // Running the edit again on its own output must change nothing.
    EXPECT_EQ(with_default(after, "x-scheme-handler/nyro", "nyro-url.desktop"), after) << c.name;
  }
}

TEST(Protocol, RegistersTheSchemeForXdgTools) {
  // xdg-mime splits folder names at spaces and wants the program to exist.
  test::XdgHome home(false);
  test::write_text(home.config() / "mimeapps.list",
                   "[Default Applications]\ntext/html=firefox.desktop;\n");
  const fs::path exe = home.root() / "first" / "nyro";
  fs::create_directories(exe.parent_path());
  // Copying an existing binary gives the registered path a real program without building one.
  fs::copy_file("/bin/true", exe);
  ASSERT_TRUE(register_scheme(exe));
  const fs::path entry = home.data() / "applications" / kSchemeEntry;
  // The written entry must pass the desktop-file validator.
  auto check = test::run_process({"/usr/bin/desktop-file-validate", entry.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(test::read_text(home.config() / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/nyro=nyro-url.desktop;\n"
            "text/html=firefox.desktop;\n");
  // The query runs with the test home's variables, so it reads the files just written.
  auto query = test::run_process({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/nyro"},
                                 home.env());
  EXPECT_EQ(query.out, "nyro-url.desktop\n") << query.err;

  // A second copy elsewhere points the scheme at itself.
  const fs::path other = home.root() / "second copy" / "nyro";
  // This folder name holds a space, so the check below also shows that the path is quoted in the
  // Exec line.
  ASSERT_TRUE(register_scheme(other));
  EXPECT_NE(test::read_text(entry).find("Exec=\"" + other.string() + "\" open %u"),
            std::string::npos);
}

TEST(Protocol, APathThatCannotBeWrittenChangesNothing) {
  test::XdgHome home;
  ASSERT_TRUE(register_scheme(home.root() / "good" / "nyro"));
  const std::string before = test::read_text(home.data() / "applications" / kSchemeEntry);
  // A newline in the folder name would add a line of its own to the entry. Registration must
  // refuse it and leave the earlier entry exactly as it was.
  EXPECT_FALSE(register_scheme(home.root() / "bad\nExec=/bin/sh" / "nyro"));
  EXPECT_EQ(test::read_text(home.data() / "applications" / kSchemeEntry), before);
}

}  // namespace
}  // namespace nyro::protocol
