#include "cloud/cloud.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "cloud/token_store.h"
#include "settings/source.h"
#include "support/temp_home.h"

namespace nyro::cloud {
namespace {

class CloudRecord : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  test::TempHome home_;
};

TEST_F(CloudRecord, SettingsThatAreMissingOrMalformedStartNothing) {
  const std::string key(64, 'A');
  const char* cases[] = {
      // A key of the wrong length or with a letter that is no hex digit never gets this far:
      // the settings reader drops such a line and the built-in key stands (the settings tests
      // hold those rows).
      "cloud_server=127.0.0.1:9\ncloud_key=\n",
      "cloud_server=\ncloud_key="
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
  };
  for (const char* settings : cases) {
    start([](const nlohmann::json&) {},
          Local{std::make_shared<settings::FixedSource>(settings::Settings::parse(settings)), ""});
    EXPECT_EQ(get(), nullptr) << settings;
  }
}

TEST_F(CloudRecord, StartsEmptyAndFailsRequestsAtOnceWithoutAConnection) {
  Cloud cloud;
  EXPECT_EQ(cloud.json(), R"({"error":"","recovery":"","status":"connecting","totp_setup":null,)"
                          R"("view":null,"waiting":null})");
  EXPECT_EQ(cloud.request("ping").error(), "the NYRO server is not reachable right now");
  EXPECT_EQ(cloud.sign_in(false, "u", "p", "", "").error(),
            "the NYRO server is not reachable right now");
  EXPECT_EQ(cloud.status(), "connecting");
  EXPECT_EQ(cloud.submit_code("123456").error(), "sign in first");
  EXPECT_EQ(cloud.sign_in(false, "\xff", "p", "", "").error(),
            "the message holds text that is not UTF-8");
  cloud.totp_cancel();
  cloud.set_error("denied");
  EXPECT_NE(cloud.json().find(R"("error":"denied")"), std::string::npos);
}

TEST_F(CloudRecord, SignOutWithoutTheServerStillSignsOutHere) {
  Cloud cloud;
  save_token("stored");
  ASSERT_TRUE(std::filesystem::exists(home_.dir() / "cloud_session.bin"));
  cloud.sign_out();
  EXPECT_EQ(cloud.status(), "signed-out");
  EXPECT_FALSE(std::filesystem::exists(home_.dir() / "cloud_session.bin"));
}

TEST_F(CloudRecord, DeviceRecordNamesThisPc) {
  struct Case {
    const char* settings;
    const char* computer;  // the computer-name rule's answer; empty: none
    const char* name;
    bool host;
  } cases[] = {
      {"name=Den\nfriends_can_join=1\n", "BOX", "Den", true},
      {"name=\nfriends_can_join=0\n", "BOX", "BOX", false},
      // "true" is no switch value: the line is not read and the default "1" stands.
      {"name=\nfriends_can_join=true\n", "", "NYRO", true},
      {"name=\n", "", "NYRO", true},
  };
  for (const auto& c : cases) {
    const Local local{std::make_shared<settings::FixedSource>(settings::Settings::parse(c.settings)),
                      c.computer};
    nlohmann::json record = device(local);
    EXPECT_EQ(record["name"], c.name) << c.settings;
    EXPECT_EQ(record["host"], c.host) << c.settings;
    EXPECT_TRUE(record["id"].is_string());
  }
}

}  // namespace
}  // namespace nyro::cloud
