/*
 * Drives check against a fake update server. Each call sends one update_info request with an empty
 * object body. The record's available version is set only for a correctly signed manifest of a
 * newer version.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include "update/support/fake_server.h"

namespace nyro::update {
namespace {

using nlohmann::json;

// Each test gets a fresh fake server and status record, so nothing found carries over between
// tests.
class Check : public ::testing::Test {
 protected:
  test::FakeUpdateServer server;
  StatusRecord record;
};

TEST_F(Check, ANewerSignedReleaseBecomesAvailable) {
  server.offer("0.7.1", {1, 2, 3});
  EXPECT_TRUE(check(server, record));
  EXPECT_EQ(record.get().available, "0.7.1");
  ASSERT_EQ(server.sent.size(), 1u);
  EXPECT_EQ(server.sent[0].op, "update_info");
  EXPECT_EQ(server.sent[0].body, json::object());
}

TEST_F(Check, AnswersThatAreNotANewerSignedReleaseChangeNothing) {
  const std::vector<std::uint8_t> release{1, 2, 3};
  auto unsigned_newer = json{{"version", "9.9.9"}};
  auto signed_older = test::signed_manifest("0.7.0", release);
  auto tampered = test::signed_manifest("0.7.1", release);
  tampered["version"] = "0.7.2";
  // The request itself succeeds for every one of these replies, so check returns true while
  // leaving available empty.
  for (const json& reply : {unsigned_newer, signed_older, tampered, json::array(), json("0.7.1"),
                            json{{"version", 71}}, json::object()}) {
    server.manifest = reply;
    EXPECT_TRUE(check(server, record)) << reply;
    EXPECT_EQ(record.get().available, "") << reply;
  }
}

TEST_F(Check, AFailedRequestIsFalseAndKeepsTheEarlierFind) {
  server.offer("0.8.0", {1});
  ASSERT_TRUE(check(server, record));
  server.refuse["update_info"] = "the NYRO server did not answer";
  EXPECT_FALSE(check(server, record));
  server.refuse.clear();
  server.offer("0.7.0", {1});
  // The older 0.7.0 offer does not replace the earlier 0.8.0 find, and the failed request left no
  // state text behind.
  EXPECT_TRUE(check(server, record));
  EXPECT_EQ(record.get().available, "0.8.0");
  EXPECT_EQ(record.get().state, "");
}

}  // namespace
}  // namespace nyro::update
