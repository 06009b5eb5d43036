#include "client/connect/target.h"

#include <gtest/gtest.h>

namespace nyro::client {
namespace {

TEST(Target, ShownWithoutWhatFollowsTheHash) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"192.168.1.5", "192.168.1.5"},
      {"nyro://relay.example:47820/#k=SECRETKEY&r=room", "nyro://relay.example:47820/"},
      {"#c=secret", ""},
      {"host#a#b", "host"},
  };
  // "host#a#b" shows that the cut happens at the first '#'.
  for (const auto& c : cases) EXPECT_EQ(shown_target(c.text), c.shown) << c.text;
}

TEST(Target, Resolution) {
  struct Case {
    const char* text;
    const char* address;  // the resolved address, or the error message
    bool ok;
  } cases[] = {
      {"192.168.1.5", "192.168.1.5:47810", true},
      {"127.0.0.1:5000", "127.0.0.1:5000", true},
      {"localhost", "127.0.0.1:47810", true},
      {"[127.0.0.1]:47810", "127.0.0.1:47810", true},
      {"::1", "cannot understand address \"::1\"", false},
      {"[::1]:47810",
       "address \"[::1]:47810\" has only IPv6 addresses; NYRO connects over IPv4: give the PC's "
       "IPv4 address",
       false},
      {"no such host.invalid", "cannot understand address \"no such host.invalid\"", false},
      {"1.2.3.4:port", "cannot understand address \"1.2.3.4:port\"", false},
      {"1.2.3.4:", "cannot understand address \"1.2.3.4:\"", false},
      {"bad#k=SECRET", "cannot understand address \"bad\"", false},
      {"10.0.0.1:1#k=SECRET", "cannot understand address \"10.0.0.1:1\"", false},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_target(c.text);
    ASSERT_EQ(resolved.ok(), c.ok) << c.text << ": " << (resolved ? "" : resolved.error());
    if (c.ok) {
      EXPECT_EQ(resolved->to_string(), c.address) << c.text;
    } else {
      EXPECT_EQ(resolved.error(), c.address) << c.text;
      // Even refused texts must not leak the fragment's secret into the error.
      EXPECT_EQ(resolved.error().find("SECRET"), std::string::npos) << c.text;
    }
  }
}

}  // namespace
}  // namespace nyro::client
