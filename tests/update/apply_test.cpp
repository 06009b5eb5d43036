/*
 * Tests download_and_swap and clean_up against a fake update server inside a temporary XDG home.
 * Each test starts from an executable "nyro" with mode 0751 in its own folder and a server
 * offering version 0.7.1 of a 10000-byte seeded release, sent in 3000-byte chunks. The checks look
 * at the executable's bytes and mode, the "nyro.old" and "nyro.download" files beside it, the ops
 * sent to the server, and the StatusRecord. A failure must carry its text both in the returned
 * Status and in the record as "error:" plus the text, with progress back at 0.
 */
#include "update/apply.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/seeded_bytes.h"
#include "update/support/fake_server.h"
#include "update/support/xdg_home.h"

namespace nyro::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns bytes into a string so they compare directly with test::read_text.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An executable "nyro" in a folder of its own, and a server offering 0.7.1.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = home.root() / "app dir" / "nyro";
    test::write_text(exe, "the running program");
    fs::permissions(exe, fs::perms(0751));
    // With 10000 bytes this gives four chunk requests at offsets 0, 3000, 6000 and 9000, the last
    // one 1000 bytes long.
    server.chunk_size = 3000;
    server.offer("0.7.1", release);
  }

  Status run() {
    return download_and_swap(
        server, [&]() -> Result<fs::path> { return exe; }, record);
  }
  fs::path beside(const char* name) const { return exe.parent_path() / name; }
  void expect_untouched() const {
    EXPECT_EQ(test::read_text(exe), "the running program");
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0751));
  }
  // Checks the returned Status and the shared record together, so a failure that leaves a stale
  // state or progress is caught.
  void expect_error(const Status& result, const std::string& message) const {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
    EXPECT_EQ(record.get().state, "error:" + message);
    EXPECT_EQ(record.get().progress, 0.0f);
  }

  test::XdgHome home;
  fs::path exe;
  const std::vector<std::uint8_t> release = test::seeded_bytes(10000, 7);
  test::FakeUpdateServer server;
  StatusRecord record;
};

TEST_F(Apply, DownloadsChecksAndSwapsKeepingTheOldCopyAndTheMode) {
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_text(exe), text_of(release));
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0751));
  EXPECT_EQ(test::read_text(beside("nyro.old")), "the running program");
  EXPECT_FALSE(fs::exists(beside("nyro.download")));
  EXPECT_EQ(record.get().state, "downloading");
  EXPECT_EQ(record.get().progress, 1.0f);
  std::vector<std::uint64_t> offsets;
  for (const auto& sent : server.sent) {
    if (sent.op == "update_chunk") offsets.push_back(sent.body.at("offset"));
  }
  EXPECT_EQ(server.sent.front().op, "update_info");
  // The chunk offsets from the 3000-byte chunk size set in SetUp.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 3000, 6000, 9000}));
}

TEST_F(Apply, AnEmptyReleaseSwapsInAnEmptyFile) {
  server.offer("0.7.1", {});
  ASSERT_TRUE(run());
  EXPECT_EQ(test::read_text(exe), "");
  // A zero-size release needs no chunk request; the manifest alone is enough.
  EXPECT_EQ(server.ops(), (std::vector<std::string>{"update_info"}));
}

TEST_F(Apply, RefusesReleasesThatAreNotNewerOrNotSigned) {
  // The upper-cased digest is signed again, so it passes the signature check but does not match
  // the lower-case digest of the downloaded bytes.
  auto upper = test::signed_manifest("0.7.1", release);
  std::string sha = upper["sha256"];
  for (auto& c : sha) c = static_cast<char>(std::toupper(c));
  upper["sha256"] = sha;
  upper["sig"] = test::test_sign(signed_text("0.7.1", release.size(), sha));
  auto resigned_older = test::signed_manifest("0.7.0", release);
  auto tampered = test::signed_manifest("0.7.1", release);
  // The size is changed after signing, so the signature no longer covers the manifest.
  tampered["size"] = 9999;

  const struct {
    const char* name;
    json manifest;
    const char* message;
  } cases[] = {
      {"unsigned", json{{"version", "9.9.9"}, {"size", 1}, {"sha256", ""}},
       "the update is not signed by the NYRO release key"},
      {"tampered", tampered, "the update is not signed by the NYRO release key"},
      {"not newer", resigned_older, "already up to date"},
      {"digest in upper case", upper, "the download does not match the signed release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.manifest = c.manifest;
    expect_error(run(), c.message);
    expect_untouched();
    EXPECT_FALSE(fs::exists(beside("nyro.download")));
  }
}

TEST_F(Apply, ADownloadThatDiffersFromTheSignedReleaseIsDeleted) {
  for (auto flip : {true, false}) {
    server.flip_byte = flip;
    // Two ways to differ: one flipped byte at the right size, or five extra bytes beyond the
    // signed size.
    server.extra = flip ? 0 : 5;  // the server sends more than the signed size
    expect_error(run(), "the download does not match the signed release");
    expect_untouched();
    EXPECT_FALSE(fs::exists(beside("nyro.download")));
    // Nothing was swapped, so no old copy is kept.
    EXPECT_FALSE(fs::exists(beside("nyro.old")));
  }
}

TEST_F(Apply, BrokenChunksFailAndLeaveThePartialDownload) {
  const struct {
    const char* name;
    std::function<void(test::FakeUpdateServer&)> setup;
    const char* message;
  } cases[] = {
      {"bad Base64", [](auto& s) { s.bad_base64 = true; }, "bad download"},
      {"no data",
       [](auto& s) {
         s.chunk_reply = json{{"other", 1}};
       },
       "bad download"},
      {"data not text",
       [](auto& s) {
         s.chunk_reply = json{{"data", 5}};
       },
       "bad download"},
      {"empty before the end", [](auto& s) { s.served.resize(4000); },
       "the download stopped early"},
      {"request refused",
       [](auto& s) { s.refuse["update_chunk"] = "the NYRO server did not answer"; },
       "the NYRO server did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps one case's fault flags from reaching the next.
    test::FakeUpdateServer fresh;
    fresh.chunk_size = 3000;
    fresh.offer("0.7.1", release);
    c.setup(fresh);
    // A state that is already half done shows that a failure resets the progress to 0.
    record.set_state("downloading", 0.5f);
    auto result = download_and_swap(
        fresh, [&]() -> Result<fs::path> { return exe; }, record);
    expect_error(result, c.message);
    expect_untouched();
    EXPECT_TRUE(fs::exists(beside("nyro.download")));
  }
}

TEST_F(Apply, FileSystemFailuresCarryTheSystemText) {
  server.refuse["update_info"] = "the NYRO server is not reachable right now";
  expect_error(run(), "the NYRO server is not reachable right now");
  server.refuse.clear();

  expect_error(download_and_swap(
                   server, []() -> Result<fs::path> { return fail("gone"); }, record),
               "gone");
  // A bare file name has no parent folder to download into.
  expect_error(download_and_swap(
                   server, []() -> Result<fs::path> { return fs::path("nyro"); }, record),
               "no folder");

  // A directory where the download file goes makes opening it fail, and the system's reason is
  // added to the message.
  fs::create_directory(beside("nyro.download"));
  expect_error(run(), "cannot write next to nyro: Is a directory");
  fs::remove(beside("nyro.download"));

  // An old copy that cannot be removed blocks the swap; the executable stays in place.
  test::write_text(beside("nyro.old") / "inside", "x");
  expect_error(run(), "cannot replace nyro: Is a directory");
  expect_untouched();
}

TEST_F(Apply, CleanUpRemovesTheLeftovers) {
  test::write_text(beside("nyro.old"), "old");
  test::write_text(beside("nyro.download"), "partial");
  clean_up(exe.parent_path());
  EXPECT_FALSE(fs::exists(beside("nyro.old")));
  EXPECT_FALSE(fs::exists(beside("nyro.download")));
  EXPECT_TRUE(fs::exists(exe));
  // The second call finds no leftovers and must still succeed.
  clean_up(exe.parent_path());  // nothing left: no error
}

}  // namespace
}  // namespace nyro::update
