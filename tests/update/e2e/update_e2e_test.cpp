// Whole programs: a copied build updates itself and hands over to the new version; an
// installed copy is started by the desktop for "nyro://" links.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/process.h"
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

class UpdateE2e : public ::testing::Test {
 protected:
  test::XdgHome home;
  const fs::path exe = copy_program(UPDATE_PROBE, home.root() / "app dir" / "nyro");
  fs::path beside(const char* name) const { return exe.parent_path() / name; }
};

TEST_F(UpdateE2e, ACopiedBuildSwapsItselfAndHandsOverToTheNewVersion) {
  auto before = test::run_process({exe.string(), "version"});
  ASSERT_EQ(before.out, "0.7.0\n");

  auto updated = test::run_process({exe.string(), "update", UPDATE_PROBE_071}, home.env());
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.err.find("[update] swapped"), std::string::npos) << updated.err;
  EXPECT_EQ(wait_for_file(beside("handover.txt")), "version=0.7.1 NYRO_HANDOVER=1\n");

  EXPECT_EQ(test::run_process({exe.string(), "version"}).out, "0.7.1\n");
  EXPECT_EQ(test::read_text(exe), test::read_text(UPDATE_PROBE_071));
  EXPECT_EQ(test::read_text(beside("nyro.old")), test::read_text(UPDATE_PROBE));
  EXPECT_FALSE(fs::exists(beside("nyro.download")));
}

TEST_F(UpdateE2e, ABadDownloadLeavesTheExecutableUntouched) {
  const struct {
    const char* mode;
    const char* message;
    bool download_left;
  } cases[] = {
      {"flip", "the download does not match the signed release", false},
      {"long", "the download does not match the signed release", false},
      {"base64", "bad download", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto run = test::run_process({exe.string(), "update", UPDATE_PROBE_071, c.mode}, home.env());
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

TEST_F(UpdateE2e, PublishingABuiltReleasePrintsProgressAndTheFinalLine) {
  auto server = std::make_shared<test::FakeUpdateServer>();
  std::istringstream in;
  std::ostringstream out;
  auto published = publish(
      NYRO_071, "0.7.1", "123456",
      [&]() -> Result<std::shared_ptr<Server>> { return std::shared_ptr<Server>(server); },
      PublishIo{in, out, {}});
  ASSERT_TRUE(published) << published.error();
  const std::string bytes = test::read_text(NYRO_071);
  ASSERT_GT(bytes.size(), 150000u);
  const std::string sha = hex(crypto::sha256(test::as_bytes(bytes)));
  EXPECT_EQ(out.str().rfind("\rsending ", 0), 0u);
  const std::string last = "\rsending 100%\npublished NYRO 0.7.1 (" + std::to_string(bytes.size()) +
                           " bytes, sha256 " + sha +
                           "); every NYRO will update within a few hours\n";
  EXPECT_TRUE(out.str().ends_with(last)) << out.str().substr(out.str().size() - 200);
  EXPECT_EQ(std::string(server->uploaded.begin(), server->uploaded.end()), bytes);
  auto wrong = publish(
      NYRO_071, "0.7.2", "1",
      [&]() -> Result<std::shared_ptr<Server>> { return std::shared_ptr<Server>(server); },
      PublishIo{in, out, {}});
  EXPECT_EQ(wrong.error(), std::string(NYRO_071) + " is version 0.7.1, not 0.7.2");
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
