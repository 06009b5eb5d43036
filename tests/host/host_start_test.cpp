// `nyro host` without a display it can read refuses to start, instead of announcing itself and
// failing every player that joins.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace nyro::host {
namespace {

TEST(HostStart, WithoutAnXDisplayItSaysSoAndEnds) {
  test::TempHome home;
  const std::pair<const char*, const char*> cases[] = {
      {"DISPLAY=", "(DISPLAY is not set)"},
      {"DISPLAY=:4321", ":4321"},
  };
  for (const auto& [display, named] : cases) {
    auto r =
        test::run_process({NYRO_BINARY, "host"}, {display, "NYRO_HOME=" + home.dir().string()});
    EXPECT_EQ(r.exit_code, 1) << display;
    EXPECT_EQ(r.out, "") << display;
    EXPECT_EQ(r.err, std::string("NYRO: nyro host needs an X display: cannot connect to the X "
                                 "display ") +
                         named + "\n")
        << display;
  }
}

}  // namespace
}  // namespace nyro::host
