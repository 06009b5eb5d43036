// Whole programs: a copied build updates itself and hands over to the new version; an
// installed copy is started by the desktop for "nyro://" links.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/server/account_server.h"
#include "proto/hex.h"
#include "support/process.h"
#include "update/account.h"
#include "update/check.h"
#include "update/manifest.h"
#include "update/publish.h"
#include "update/support/fake_server.h"
#include "update/support/xdg_home.h"

namespace nyro::update {
namespace {

namespace fs = std::filesystem;

// Waits up to 60 s for a file to appear with content.
std::string wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = test::read_text(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

fs::path copy_program(const char* program, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(program, to, fs::copy_options::overwrite_existing);
  return to;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A finished program as a result: its last "NYRO: " line on standard error is the failure.
Status outcome(const test::ProcessResult& run) {
  if (run.exit_code == 0) return {};
  const std::string marker = "NYRO: ";
  const auto at = run.err.rfind(marker);
  if (at == std::string::npos) {
    return fail("exit " + std::to_string(run.exit_code) + ": " + run.err);
  }
  std::string text = run.err.substr(at + marker.size());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return fail(text);
}

// Ways a server can spoil a download: the copied build's switch for its in-memory server, and
// the account test server's switches that turn the same fault on and off again.
struct Fault {
  const char* probe_switch;
  const char* server_on;
  const char* server_off;
};

// Where releases are published to and a copied build updates from.
class Road {
 public:
  virtual ~Road() = default;
  // Publishes `release` as `version` with the authenticator code "123456": what was printed
  // on standard output, and the result.
  virtual std::pair<std::string, Status> publish(const std::string& release,
                                                 const std::string& version) = 0;
  // The SHA-256 of the release the server now holds (hex).
  virtual std::string published_sha256() = 0;
  // Runs the copied build `exe`, told to update itself to `release` (with `fault`, if any).
  virtual test::ProcessResult update(const fs::path& exe, const std::string& release,
                                     const Fault* fault) = 0;
};

// The copied build serves itself from an in-memory server; publishing goes to another one in
// this test.
class InMemoryRoad : public Road {
 public:
  explicit InMemoryRoad(std::vector<std::string> env) : env_(std::move(env)) {}

  std::pair<std::string, Status> publish(const std::string& release,
                                         const std::string& version) override {
    std::istringstream in;
    std::ostringstream out;
    auto published = update::publish(
        release, version, "123456",
        [&]() -> Result<std::shared_ptr<Server>> { return std::shared_ptr<Server>(server_); },
        PublishIo{in, out, {}});
    return {out.str(), published};
  }
  std::string published_sha256() override { return hex(crypto::sha256(server_->uploaded)); }
  test::ProcessResult update(const fs::path& exe, const std::string& release,
                             const Fault* fault) override {
    return test::run_process(
        {exe.string(), "update", release, fault != nullptr ? fault->probe_switch : ""}, env_);
  }

 private:
  std::vector<std::string> env_;
  std::shared_ptr<test::FakeUpdateServer> server_ = std::make_shared<test::FakeUpdateServer>();
};

// The test account server with its update store, reached through the account client: `nyro
// publish` uploads, and the copied build updates the way the control centre does.
class AccountRoad : public Road {
 public:
  AccountRoad(const fs::path& config, std::vector<std::string> env)
      : env_(joined(std::move(env), {"NYRO_HOME=" + config.string()})) {
    test::write_text(config / "settings.txt", "cloud_server=" + server.address() +
                                                  "\ncloud_key=" + server.public_key() + "\n");
  }
  AccountRoad(const AccountRoad&) = delete;
  AccountRoad& operator=(const AccountRoad&) = delete;
  // The client, declared after the server, stops and is joined before the server goes.
  ~AccountRoad() override = default;

  std::pair<std::string, Status> publish(const std::string& release,
                                         const std::string& version) override {
    auto run = test::run_process({NYRO_071, "publish", release, version, "123456"}, env_);
    return {run.out, outcome(run)};
  }
  std::string published_sha256() override {
    auto manifest = client().request("update_info", nlohmann::json::object());
    if (!manifest) return "no manifest: " + manifest.error();
    EXPECT_TRUE(manifest_ok(*manifest)) << manifest->dump();
    return manifest->value("sha256", "");
  }
  test::ProcessResult update(const fs::path& exe, const std::string& release,
                             const Fault* fault) override {
    if (published_ != release) {
      auto [out, published] = publish(release, "0.7.1");
      EXPECT_TRUE(published) << out << published.error();
      published_ = release;
    }
    if (fault != nullptr) {
      EXPECT_TRUE(server.command(fault->server_on));
    }
    auto run = test::run_process({exe.string(), "update"}, env_);
    if (fault != nullptr) {
      EXPECT_TRUE(server.command(fault->server_off));
    }
    return run;
  }

  // An account client of this test process, connected to the server.
  CloudServer& client() {
    if (!client_) {
      cloud::Timings fast;
      fast.tick = std::chrono::milliseconds(50);
      auto key = proto::from_hex(server.public_key());
      client_.emplace(cloud::launch(
          server.address(), *key, [](const nlohmann::json&) {}, fast));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (client_->status() != "signed-out" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return *client_;
  }

  test::AccountServer server;

 private:
  std::vector<std::string> env_;
  std::string published_;
  std::optional<CloudServer> client_;
};

enum class Kind { kInMemory, kAccountServer };

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kInMemory ? "InMemoryServer" : "AccountServer";
}

class UpdateE2e : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kInMemory) {
      road = std::make_unique<InMemoryRoad>(home.env());
    } else {
      auto account = std::make_unique<AccountRoad>(home.root() / "config", home.env());
      ASSERT_TRUE(account->server.ready());
      road = std::move(account);
    }
  }

  test::XdgHome home;
  std::unique_ptr<Road> road;
  const fs::path exe = copy_program(UPDATE_PROBE, home.root() / "app dir" / "nyro");
  fs::path beside(const char* name) const { return exe.parent_path() / name; }
};

TEST_P(UpdateE2e, ACopiedBuildSwapsItselfAndHandsOverToTheNewVersion) {
  auto before = test::run_process({exe.string(), "version"});
  ASSERT_EQ(before.out, "0.7.0\n");

  auto updated = road->update(exe, UPDATE_PROBE_071, nullptr);
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.err.find("[update] swapped"), std::string::npos) << updated.err;
  EXPECT_EQ(wait_for_file(beside("handover.txt")), "version=0.7.1 NYRO_HANDOVER=1\n");

  EXPECT_EQ(test::run_process({exe.string(), "version"}).out, "0.7.1\n");
  EXPECT_EQ(test::read_text(exe), test::read_text(UPDATE_PROBE_071));
  EXPECT_EQ(test::read_text(beside("nyro.old")), test::read_text(UPDATE_PROBE));
  EXPECT_FALSE(fs::exists(beside("nyro.download")));
}

TEST_P(UpdateE2e, ABadDownloadLeavesTheExecutableUntouched) {
  const struct {
    Fault fault;
    const char* message;
    bool download_left;
  } cases[] = {
      {{"flip", "flip_byte on", "flip_byte off"},
       "the download does not match the signed release",
       false},
      {{"long", "extra 100", "extra 0"}, "the download does not match the signed release", false},
      {{"base64", "bad_base64 on", "bad_base64 off"}, "bad download", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.probe_switch);
    auto run = road->update(exe, UPDATE_PROBE_071, &c.fault);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find(std::string(R"("progress":0.0,"state":"error:)") + c.message + "\"}"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, std::string("NYRO: ") + c.message + "\n");
    EXPECT_EQ(test::read_text(exe), test::read_text(UPDATE_PROBE));
    EXPECT_EQ(fs::exists(beside("nyro.download")), c.download_left);
    EXPECT_FALSE(fs::exists(beside("nyro.old")));
    EXPECT_FALSE(fs::exists(beside("handover.txt")));
  }
}

TEST_P(UpdateE2e, PublishingABuiltReleasePrintsProgressAndTheFinalLine) {
  auto [out, published] = road->publish(NYRO_071, "0.7.1");
  ASSERT_TRUE(published) << out << published.error();
  const std::string bytes = test::read_text(NYRO_071);
  ASSERT_GT(bytes.size(), 150000u);
  const std::string sha = hex(crypto::sha256(test::as_bytes(bytes)));
  EXPECT_EQ(out.rfind("\rsending ", 0), 0u);
  const std::string last = "\rsending 100%\npublished NYRO 0.7.1 (" + std::to_string(bytes.size()) +
                           " bytes, sha256 " + sha +
                           "); every NYRO will update within a few hours\n";
  EXPECT_TRUE(out.ends_with(last))
      << out.substr(out.size() - std::min<std::size_t>(200, out.size()));
  EXPECT_EQ(road->published_sha256(), sha);

  auto wrong = road->publish(NYRO_071, "0.7.2").second;
  EXPECT_EQ(wrong.error(), std::string(NYRO_071) + " is version 0.7.1, not 0.7.2");
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateE2e,
                         ::testing::Values(Kind::kInMemory, Kind::kAccountServer), kind_name);

// `nyro publish` through the account client fails with the client's and the server's own
// texts; a build that trusts another release key than the server's refuses to upload.
TEST(PublishE2e, AccountFailuresAreTheClientsAndTheServersTexts) {
  test::XdgHome home;
  test::AccountServer server;
  ASSERT_TRUE(server.ready());
  const std::string key = "\ncloud_key=" + server.public_key() + "\n";
  const std::string reachable = "cloud_server=" + server.address() + key;
  const struct {
    const char* name;
    const char* program;
    std::string settings;
    const char* code;
    std::string message;
  } cases[] = {
      {"no server", NYRO_071, "cloud_server=" + key, "123456",
       "set cloud_server and cloud_key in the settings first"},
      {"nobody listens", NYRO_071, "cloud_server=127.0.0.1:1" + key, "123456",
       "the NYRO server is not reachable right now"},
      {"wrong code", NYRO_071, reachable, "654321", "wrong code"},
      {"other release key", NYRO_BINARY, reachable, "123456",
       "the server's publish key is not the one built into NYRO (was publishing set up again?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path config = home.root() / c.name;
    test::write_text(config / "settings.txt", c.settings);
    auto run = test::run_process({c.program, "publish", NYRO_071, "0.7.1", c.code},
                                 joined(home.env(), {"NYRO_HOME=" + config.string()}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("NYRO: " + c.message + "\n")) << run.err;
  }
}

// The control centre's background check through the account client: nothing until a release
// is published, then the published version.
TEST(CheckE2e, FindsTheReleasePublishedOnTheAccountServer) {
  test::XdgHome home;
  AccountRoad road(home.root() / "config", home.env());
  ASSERT_TRUE(road.server.ready());
  StatusRecord record;
  EXPECT_FALSE(check(road.client(), record));  // the server refuses: nothing published
  EXPECT_EQ(road.client().status(), "signed-out");
  auto [out, published] = road.publish(UPDATE_PROBE_071, "0.7.1");
  ASSERT_TRUE(published) << out << published.error();
  EXPECT_TRUE(check(road.client(), record));
  EXPECT_EQ(record.get().available, "0.7.1");
}

// The desktop side of installing: launchers and the link handler, from a home with and
// without a space in its path.
class InstallE2e : public ::testing::TestWithParam<bool> {};

TEST_P(InstallE2e, TheDesktopStartsTheInstalledCopyForLinks) {
  const bool space = GetParam();
  test::XdgHome home(space);
  fs::create_directories(home.home() / "Desktop");
  const fs::path download = copy_program(UPDATE_PROBE, home.root() / "Downloads" / "nyro");
  const fs::path installed = home.data() / "NYRO" / "nyro";

  for (int round = 0; round < 2; ++round) {
    auto run = test::run_process({download.string(), "install"}, home.env());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, installed.string() + "\n");
  }
  EXPECT_TRUE(fs::exists(home.data() / "NYRO" / "nyro.old"));
  EXPECT_EQ(test::run_process({installed.string(), "installed"}, home.env()).out, "1\n");
  EXPECT_EQ(test::run_process({download.string(), "installed"}, home.env()).out, "0\n");

  ASSERT_EQ(test::run_process({installed.string(), "register"}, home.env()).exit_code, 0);
  for (const auto& entry :
       {home.data() / "applications" / "NYRO.desktop", home.home() / "Desktop" / "NYRO.desktop",
        home.data() / "applications" / "nyro-url.desktop"}) {
    auto check = test::run_process({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(check.exit_code, 0) << entry << check.out << check.err;
  }
  if (!space) {  // xdg-mime splits folder names at spaces
    auto query = test::run_process(
        {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/nyro"}, home.env());
    EXPECT_EQ(query.out, "nyro-url.desktop\n") << query.err;
  }

  const std::string link = "nyro://join#key=abc&room=R1";
  auto opened = test::run_process({"/usr/bin/gio", "open", link}, home.env());
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(wait_for_file(home.data() / "NYRO" / "opened.txt"), "open " + link + "\n");
}

INSTANTIATE_TEST_SUITE_P(Homes, InstallE2e, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "WithSpace" : "Plain"; });

}  // namespace
}  // namespace nyro::update
