#include "update/account.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace nyro::update {
namespace {

// The process's account client is started once per process, so one test walks both states.
TEST(Account, WithoutSettingsNothingConnectsThenTheStartedClientServesUpdates) {
  test::TempHome home;
  home.write("settings.txt", "cloud_server=\n");
  auto none = connect_account(cloud::Local{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "set cloud_server and cloud_key in the settings first");
  EXPECT_EQ(account_server(), nullptr);

  // Nothing listens on port 1 of loopback: the client exists but has no connection.
  home.write("settings.txt", "cloud_server=127.0.0.1:1\ncloud_key=" + std::string(64, 'A') + "\n");
  auto connected = connect_account(cloud::Local{});
  ASSERT_TRUE(connected) << connected.error();
  const std::string status = (*connected)->status();
  EXPECT_TRUE(status == "connecting" || status == "offline") << status;
  auto reply = (*connected)->request("update_info", nlohmann::json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the NYRO server is not reachable right now");

  // The control centre's view of the same client.
  auto later = account_server();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->request("update_info", {}).error(),
            "the NYRO server is not reachable right now");
}

}  // namespace
}  // namespace nyro::update
