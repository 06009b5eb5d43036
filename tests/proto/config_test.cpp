/*
 * Tests the configuration helpers inside a temporary home. config_dir picks NYRO_HOME, then an
 * XDG_CONFIG_HOME that is not relative, then HOME/.config, and creates the folder with mode 0700.
 * replace_file writes the whole text with mode 0600 or leaves the old file, and persistent_id
 * keeps a readable number or stores a new odd one. EnvVar sets the variables a case needs and
 * restores them afterwards, while mode_of supplies the permission bits the checks compare.
 */
#include "proto/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "support/temp_home.h"

namespace nyro::proto {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps only the permission bits, giving 0700 for a private folder.
  return st.st_mode & 07777;
}

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, because the pointer getenv returns is not guaranteed
    // to stay valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than set to an empty string.
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDir, ChoosesNyroHomeThenXdgThenDotConfigAndCreatesItPrivate) {
  test::TempHome temp;
  const fs::path root = temp.root();
  struct Case {
    const char* nyro_home;
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  const std::string nested = (root / "a" / "b").string();
  const std::string xdg = (root / "xdg").string();
  const std::string home = (root / "home").string();
  const Case cases[] = {
      {nested.c_str(), xdg.c_str(), home.c_str(), root / "a" / "b"},  // used as it is
      {"", xdg.c_str(), home.c_str(), root / "xdg" / "NYRO"},         // empty counts as unset
      {nullptr, xdg.c_str(), home.c_str(), root / "xdg" / "NYRO"},
      {nullptr, "relative", home.c_str(), root / "home" / ".config" / "NYRO"},
      {nullptr, nullptr, home.c_str(), root / "home" / ".config" / "NYRO"},
  };
  for (const Case& c : cases) {
    // The three guards live for one iteration, so every case starts from exactly the variables it
    // lists.
    EnvVar a("NYRO_HOME", c.nyro_home), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(config_dir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    EXPECT_EQ(mode_of(c.expected), 0700u) << c.expected;
  }
  // A folder that already exists keeps its permissions.
  fs::create_directories(root / "open");
  // 0755 differs from the 0700 config_dir would give a folder it creates, so an unchanged mode
  // shows an existing folder is left alone.
  fs::permissions(root / "open", fs::perms(0755));
  EnvVar a("NYRO_HOME", (root / "open").c_str());
  EXPECT_EQ(config_dir(), root / "open");
  EXPECT_EQ(mode_of(root / "open"), 0755u);
}

TEST(ReplaceFile, WritesTheWholeTextPrivatelyAndLeavesNoTemporaryFile) {
  test::TempHome temp;
  const fs::path path = config_dir() / "a.txt";
  temp.write("a.txt", "old");
  // Starting from 0644 shows that the final 0600 is set by replace_file, not inherited from the
  // old file.
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(replace_file(path, "new text\n").ok());
  EXPECT_EQ(temp.read("a.txt"), "new text\n");
  EXPECT_EQ(mode_of(path), 0600u);
  // Exactly one entry in the folder means no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.dir()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AWriteThatCannotCompleteLeavesTheOldFile) {
  test::TempHome temp;
  const fs::path path = config_dir() / "a.txt";
  temp.write("a.txt", "old content");
  // A file size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // A soft limit of 4 bytes makes the 1000-byte write fail part-way.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status result = replace_file(path, std::string(1000, 'x'));
  // The limit is restored before any assertion, so a failing ASSERT cannot leave later tests
  // limited.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("a.txt"), std::string::npos) << result.error();
  EXPECT_EQ(temp.read("a.txt"), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.dir()), fs::directory_iterator()), 1);

  // A folder that is gone gives an error too, not a silent success.
  EXPECT_FALSE(replace_file(temp.root() / "missing" / "a.txt", "x").ok());
}

TEST(PersistentId, KeepsAReadableNumberAndReplacesAnythingElseWithANewOddId) {
  test::TempHome temp;
  struct Case {
    std::string content;
    std::optional<std::uint64_t> kept;
  };
  // Surrounding spaces and a plus sign are accepted. Anything past 2^64-1, a negative sign or
  // other text is replaced.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {" 42 \n", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) {
    temp.write("host_id.txt", c.content);
    std::uint64_t id = persistent_id("host_id.txt");
    if (c.kept) {
      EXPECT_EQ(id, *c.kept) << c.content;
      EXPECT_EQ(temp.read("host_id.txt"), c.content) << "a good file is not rewritten";
    } else {
      // New ids always have the lowest bit set.
      EXPECT_EQ(id & 1, 1u) << c.content;
      EXPECT_EQ(temp.read("host_id.txt"), std::to_string(id)) << c.content;
      EXPECT_EQ(persistent_id("host_id.txt"), id) << "the new id is kept";
      EXPECT_EQ(mode_of(temp.dir() / "host_id.txt"), 0600u);
    }
  }
  // A missing file also yields a new id, which is then written out.
  fs::remove(temp.dir() / "client_token.txt");
  std::uint64_t token = persistent_id("client_token.txt");
  EXPECT_EQ(temp.read("client_token.txt"), std::to_string(token));
}

}  // namespace
}  // namespace nyro::proto
