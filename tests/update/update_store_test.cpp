// The update client against the Python update store of the account test server: the store
// signs with python3-cryptography, the client verifies with libsodium.
#include <gtest/gtest.h>

#include <sstream>

#include "support/process.h"
#include "update/apply.h"
#include "update/manifest.h"
#include "update/publish.h"
#include "update/support/python_store.h"
#include "update/support/test_key.h"
#include "update/support/xdg_home.h"

namespace nyro::update {
namespace {

namespace fs = std::filesystem;

// Publishes a script release to the Python store, then downloads it over a second program file, so
// both directions of the update client meet the store.
class UpdateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release prints 0.7.1 and is padded past 200000 bytes with a shell comment, so it spans
    // several chunks.
    std::string script = "#!/bin/sh\necho 0.7.1\n#";
    script.append(200000, 'r');
    test::write_text(release, script);
    fs::permissions(release, fs::perms(0755));
    // This is the program file that download_and_swap replaces; afterwards its text is expected in
    // nyro.old.
    test::write_text(exe, "the running program");
  }

  Status publish_to(test::PythonStore& store, const std::string& code = "123456") {
    std::istringstream in;
    std::ostringstream out;
    return publish(
        release.string(), "0.7.1", code,
        [&]() -> Result<std::shared_ptr<Server>> {
          // The store lives on the caller's stack, so the shared pointer gets a deleter that does
          // nothing.
          return std::shared_ptr<Server>(&store, [](Server*) {});
        },
        PublishIo{in, out, {}});
  }
  Status download(test::PythonStore& store) {
    // The program to replace is always exe, and progress and state go to record.
    return download_and_swap(
        store, [&]() -> Result<fs::path> { return exe; }, record);
  }

  test::XdgHome home;
  fs::path release = home.root() / "release" / "nyro";
  fs::path exe = home.root() / "app" / "nyro";
  StatusRecord record;
};

TEST_F(UpdateStore, APublishedReleaseIsDownloadedAndSwappedIn) {
  // The --chunk flag sets the store's chunk size, so the release takes several chunk requests.
  test::PythonStore store({"--chunk", "50000"});
  ASSERT_TRUE(publish_to(store));
  auto swapped = download(store);
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(test::read_text(exe), test::read_text(release));
  // The swapped-out program is kept beside the new one as nyro.old.
  EXPECT_EQ(test::read_text(exe.parent_path() / "nyro.old"), "the running program");
}

TEST_F(UpdateStore, TheStoresSwitchesBreakTheDownload) {
  const struct {
    std::vector<std::string> flags;
    const char* message;
  } cases[] = {
      {{"--flip"}, "the download does not match the signed release"},
      {{"--extra", "7"}, "the download does not match the signed release"},
      {{"--bad-base64"}, "bad download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[0]);
    test::PythonStore store(c.flags);
    ASSERT_TRUE(publish_to(store));
    auto result = download(store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    // A rejected download leaves the program file untouched.
    EXPECT_EQ(test::read_text(exe), "the running program");
  }
}

TEST_F(UpdateStore, AWrongCodeIsRefusedAndNothingIsOffered) {
  test::PythonStore store;
  auto result = publish_to(store, "000000");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "wrong code");
  auto nothing = download(store);
  // After a refused publish, the store has nothing to offer.
  EXPECT_EQ(nothing.error(), "nothing published");
}

TEST_F(UpdateStore, ItsManifestsVerifyAndAnyChangeBreaksThem) {
  auto made =
      test::run_process({"/usr/bin/python3", NYRO_SOURCE_DIR "/tests/update/server/update_store.py",
                         "manifest", release.string(), "0.7.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto manifest = nlohmann::json::parse(made.out);
  EXPECT_TRUE(manifest_ok(manifest));
  EXPECT_EQ(manifest["sha256"], hex(crypto::sha256(test::as_bytes(test::read_text(release)))));
  for (const char* key : {"version", "sha256"}) {
    auto changed = manifest;
    std::string text = changed[key];
    // Changing one hex digit of either signed field must make the signature check fail.
    text.back() = text.back() == '1' ? '2' : '1';
    changed[key] = text;
    EXPECT_FALSE(manifest_ok(changed)) << key;
  }
}

}  // namespace
}  // namespace nyro::update
