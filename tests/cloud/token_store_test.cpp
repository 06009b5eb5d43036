/*
 * Checks that a token given to save_token comes back from load_token, that the sealed file and its
 * key are readable by the owner only, and that any mismatch yields std::nullopt. The fixture
 * points XDG_DATA_HOME at a folder in a temporary home. The key is found through that variable,
 * but the token file stays in home_.dir(), so use_data changes the key without moving the file.
 * TearDown unsets the variable.
 */
#include "cloud/token_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cloud/protect.h"
#include "support/temp_home.h"

namespace nyro::cloud {
namespace {

namespace fs = std::filesystem;

class StoredToken : public ::testing::Test {
 protected:
  // The folder name "data" is what the expected key path below is built from.
  void SetUp() override { use_data("data"); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  void use_data(const std::string& name) {
    ::setenv("XDG_DATA_HOME", (home_.root() / name).c_str(), 1);
  }
  fs::path file() const { return home_.dir() / "cloud_session.bin"; }
  test::TempHome home_;
};

TEST_F(StoredToken, ComesBackSealedInAPrivateFileUnderAPrivateKey) {
  // Non-ASCII bytes check a byte-exact round trip, and the plain run at the end is searched for in
  // the sealed file below.
  const std::string token = "tok-\xc3\xa9-0123456789abcdef";
  save_token(token);
  EXPECT_EQ(load_token(), token);
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(home_.read("cloud_session.bin").find("0123456789abcdef"), std::string::npos);

  fs::path key = protection_key_path();
  EXPECT_EQ(key, home_.root() / "data" / "NYRO" / "session.key");
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(key), 32u);
  // The key must not live inside the token file's folder.
  EXPECT_FALSE(key.string().starts_with(home_.dir().string()));
}

TEST_F(StoredToken, GivesNothingUnderAnotherUsersKeyAndStaysInPlace) {
  save_token("secret-token");
  use_data("other-user");  // the same file, read with another user's key
  EXPECT_EQ(load_token(), std::nullopt);
  // A load that fails leaves the sealed file where it was.
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StoredToken, DamagedFilesAndKeysOthersCouldReadGiveNothing) {
  save_token("secret-token");
  std::string sealed = home_.read("cloud_session.bin");
  // An empty file, a file cut short and a file with one byte appended must each give nothing. On
  // failure the size shows which case it was.
  for (std::string damaged : {std::string(), sealed.substr(0, 27), sealed + "x"}) {
    home_.write("cloud_session.bin", damaged);
    EXPECT_EQ(load_token(), std::nullopt) << damaged.size();
  }
  home_.write("cloud_session.bin", sealed);
  ASSERT_EQ(load_token(), "secret-token");
  // Group read on the key alone makes load_token refuse a file that is intact.
  fs::permissions(protection_key_path(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(load_token(), std::nullopt);
}

TEST_F(StoredToken, NoTokenOrAFailedProtectionDeletesTheFile) {
  save_token(std::nullopt);  // nothing there: nothing happens
  EXPECT_FALSE(fs::exists(file()));
  save_token("first");
  ASSERT_TRUE(fs::exists(file()));
  save_token(std::nullopt);
  EXPECT_FALSE(fs::exists(file()));

  save_token("stale");
  // A plain file where the data folder should be stops the key from being made. Saving "fresh"
  // then removes the stale file instead of keeping it.
  std::ofstream(home_.root() / "not-a-folder") << "x";
  use_data("not-a-folder");  // the key cannot be made
  save_token("fresh");
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace nyro::cloud
