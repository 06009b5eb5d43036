/*
 * Tests publish(). It checks a release program by running it and comparing the version it prints,
 * and asks for an authenticator code when none is given. It then sends the file as publish_begin,
 * offset-stamped Base64 chunks and publish_end. The fixture runs it against an in-memory server
 * with a captured output stream and a counter of the pauses spent waiting for the connection. Each
 * failure ends the run with its message and sends no further request.
 */
#include "update/publish.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "update/support/fake_server.h"
#include "update/support/xdg_home.h"

namespace nyro::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A release "executable": a script that prints a version, padded to `size` bytes.
fs::path write_release(const fs::path& path, const std::string& printed, std::size_t size = 0) {
  // The `printed` text goes through printf, so escapes such as \r\n in it reach the output as
  // control characters. The trailing # turns the padding into a shell comment.
  std::string script = "#!/bin/sh\nprintf '" + printed + "'\nexit 0\n#";
  // Padding only grows the file; a script already longer than `size` stays as it is.
  if (script.size() < size) script.append(size - script.size(), 'x');
  test::write_text(path, script);
  fs::permissions(path, fs::perms(0755));
  return path;
}

class Publish : public ::testing::Test {
 protected:
  Status run(const std::string& exe, const std::string& version, const std::string& code,
             const std::string& typed = "") {
    std::istringstream in(typed);
    // Clears what an earlier run in the same test printed.
    out.str("");
    return publish(exe, version, code, connect, PublishIo{in, out, [this] { ++pauses; }});
  }

  test::XdgHome home;
  std::shared_ptr<test::FakeUpdateServer> server = std::make_shared<test::FakeUpdateServer>();
  // Reads the server member at each call, so a test that replaces server afterwards connects to
  // the new one.
  Connect connect = [this]() -> Result<std::shared_ptr<Server>> {
    return std::shared_ptr<Server>(server);
  };
  std::ostringstream out;
  int pauses = 0;
};

TEST_F(Publish, SendsTheReleaseInChunksWithProgressAndAFinalLine) {
  // The 300001 bytes go out in three chunks at offsets 0, 150000 and 300000. Progress is the
  // floored share sent, so 150000 of 300001 shows 49% and 300000 shows 99%.
  const auto exe = write_release(home.root() / "nyro 0.7.1", "0.7.1\\r\\n", 300001);
  // The spaces around the given code are dropped before it is sent.
  ASSERT_TRUE(run(exe.string(), "0.7.1", " 123456 "));
  const std::string bytes = test::read_text(exe);
  const std::string sha = hex(crypto::sha256(test::as_bytes(bytes)));
  EXPECT_EQ(out.str(),
            "\rsending 49%\rsending 99%\rsending 100%\npublished NYRO 0.7.1 (300001 "
            "bytes, sha256 " +
                sha + "); every NYRO will update within a few hours\n");
  EXPECT_EQ(std::string(server->uploaded.begin(), server->uploaded.end()), bytes);
  EXPECT_EQ(server->ops(),
            (std::vector<std::string>{"publish_begin", "publish_chunk", "publish_chunk",
                                      "publish_chunk", "publish_end"}));
  // The first request carries the code, the file's hash and size, and the expected version.
  EXPECT_EQ(server->sent[0].body,
            (json{{"code", "123456"}, {"sha256", sha}, {"size", 300001}, {"version", "0.7.1"}}));
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 1; i <= 3; ++i) {
    offsets.push_back(server->sent[i].body.at("offset"));
    EXPECT_EQ(server->sent[i].body.at("upload"), "upload-1");
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 150000, 300000}));
  EXPECT_EQ(server->sent[4].body, (json{{"upload", "upload-1"}}));
  // A server that is already on needs no waiting.
  EXPECT_EQ(pauses, 0);
}

TEST_F(Publish, AsksForTheCodeWhenNoneWasGiven) {
  const auto exe = write_release(home.root() / "release", "0.7.1\\n");
  // A blank code counts as none, so the code is read from input with spaces and the line end
  // stripped: " 12 34 56 \r\n" becomes "123456".
  ASSERT_TRUE(run(exe.string(), "0.7.1", "  ", " 12 34 56 \r\n"));
  EXPECT_EQ(
      out.str().rfind("Code from \"NYRO Publish\" in your authenticator: \rsending 100%\n", 0), 0u)
      << out.str();
  EXPECT_EQ(server->sent[0].body.at("code"), "123456");
}

TEST_F(Publish, WaitsForTheConnectionToSettleAtMostHundredTimes) {
  const auto exe = write_release(home.root() / "release", "0.7.1");
  server->connection = "connecting";
  ASSERT_TRUE(run(exe.string(), "0.7.1", "1"));
  // The status never leaves "connecting", yet publishing still goes ahead after the hundredth
  // pause.
  EXPECT_EQ(pauses, 100);
}

TEST_F(Publish, FailuresStopAtOnce) {
  const auto exe = write_release(home.root() / "release", "0.7.0\\n").string();
  const auto good = write_release(home.root() / "good", "0.7.1").string();
  const auto plain = write_release(home.root() / "plain", "0.7.1").string();
  // Without execute permission, running the file fails with the system's error text.
  fs::permissions(plain, fs::perms(0644));
  const struct {
    const char* name;
    std::string exe;
    std::function<void(test::FakeUpdateServer&)> setup;
    std::string message;
    std::vector<std::string> ops;
  } cases[] = {
      {"other version", exe, {}, exe + " is version 0.7.0, not 0.7.1", {}},
      {"missing file", good + "-gone", {}, good + "-gone: No such file or directory", {}},
      {"not executable", plain, {}, plain + ": Permission denied", {}},
      {"other key",
       good,
       [](auto& s) { s.publish_key = std::string(test::kTestPublicKey.substr(0, 63)) + "0"; },
       "the server's publish key is not the one built into NYRO (was publishing set up again?)",
       {"publish_begin"}},
      {"no key",
       good,
       [](auto& s) { s.publish_key = ""; },
       "the server's publish key is not the one built into NYRO (was publishing set up again?)",
       {"publish_begin"}},
      {"code refused",
       good,
       [](auto& s) { s.refuse["publish_begin"] = "wrong code"; },
       "wrong code",
       {"publish_begin"}},
      {"chunk refused",
       good,
       [](auto& s) { s.refuse["publish_chunk"] = "failed"; },
       "failed",
       {"publish_begin", "publish_chunk"}},
      {"end refused",
       good,
       [](auto& s) { s.refuse["publish_end"] = "failed"; },
       "failed",
       {"publish_begin", "publish_chunk", "publish_end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps ops limited to this case's requests; connect picks it up
    // through the member.
    server = std::make_shared<test::FakeUpdateServer>();
    if (c.setup) c.setup(*server);
    auto result = run(c.exe, "0.7.1", "1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    // The version and file checks fail before any request, and a refused request is the last one
    // sent.
    EXPECT_EQ(server->ops(), c.ops);
  }
  // A failed connection is reported with its own message.
  connect = []() -> Result<std::shared_ptr<Server>> {
    return fail("set cloud_server and cloud_key in the settings first");
  };
  auto result = run(good, "0.7.1", "1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "set cloud_server and cloud_key in the settings first");
}

// Without the program or its version there is nothing to run: said before anything is tried.
TEST_F(Publish, AMissingProgramOrVersionIsSaidFirst) {
  const auto good = write_release(home.root() / "good", "0.7.1").string();
  // Either value left empty gives the same error.
  const std::pair<std::string, std::string> cases[] = {{"", ""}, {"", "0.7.1"}, {good, ""}};
  for (const auto& [exe, version] : cases) {
    auto result = run(exe, version, "1");
    ASSERT_FALSE(result) << exe << " " << version;
    EXPECT_EQ(result.error(), "publish needs the program to send and its version");
    // This check comes before anything else, so the server sees no request at all.
    EXPECT_TRUE(server->ops().empty());
  }
}

TEST_F(Publish, ABareNameIsTakenFromTheCurrentFolderNeverFromPath) {
  const fs::path here = home.root() / "here";
  const fs::path on_path = home.root() / "on path";
  write_release(on_path / "nyro-release", "0.7.1");
  // The folder on PATH holds a program of that name, so failing to find it shows that PATH is not
  // searched.
  home.set("PATH", on_path.string() + ":/usr/bin:/bin");
  const fs::path saved = fs::current_path();
  fs::create_directories(here);
  fs::current_path(here);
  auto missing = run("nyro-release", "0.7.1", "1");
  write_release(here / "nyro-release", "0.7.1", 500);
  auto found = run("nyro-release", "0.7.1", "1");
  // Returning to the saved folder before the assertions means a failing ASSERT, which returns at
  // once, cannot leave later tests in the wrong folder.
  fs::current_path(saved);

  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "nyro-release: No such file or directory");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(std::string(server->uploaded.begin(), server->uploaded.end()),
            test::read_text(here / "nyro-release"));
  // Only a name with no slash gets the ./ prefix, which makes it run from the current folder.
  EXPECT_EQ(runnable_path("nyro"), "./nyro");
  EXPECT_EQ(runnable_path("dir/nyro"), "dir/nyro");
  EXPECT_EQ(runnable_path("/abs/nyro"), "/abs/nyro");
}

}  // namespace
}  // namespace nyro::update
