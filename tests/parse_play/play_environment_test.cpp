/*
 * Checks that take_play_environment moves a link from NYRO_PLAY_LINK and a PIN from NYRO_PLAY_PIN
 * into the argument words, and unsets both variables in every case. A link is appended as the
 * target only when the words hold none, and a PIN is appended after "--pin" only when no PIN is
 * typed. Flag values such as "5" or "1280x720" do not count as a target. Empty values add nothing.
 */
#include "parse_play/play_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nyro {
namespace {

TEST(PlayEnvironment, SecretsJoinTheWordsAndLeaveTheEnvironment) {
  struct Case {
    const char* link;
    const char* pin;
    std::vector<std::string> before, after;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, {"10.0.0.2", "--no-prompt"}, {"10.0.0.2", "--no-prompt"}},
      {"", "", {"--no-prompt"}, {"--no-prompt"}},
      {"nyro://r.example/#c=ab&r=cd",
       nullptr,
       {"--no-prompt", "--trusted"},
       {"--no-prompt", "--trusted", "nyro://r.example/#c=ab&r=cd"}},
      {nullptr,
       "123456",
       {"10.0.0.2:47810", "--use-settings"},
       {"10.0.0.2:47810", "--use-settings", "--pin", "123456"}},
      // A typed target or PIN wins over an inherited one.
      {"NYRO-0123-4567-89AB-CDEF-GHJK-MN",
       "123456",
       {"--fps", "60", "10.0.0.2", "--pin", "7"},
       {"--fps", "60", "10.0.0.2", "--pin", "7"}},
      {"NYRO-0123-4567-89AB-CDEF-GHJK-MN",
       "123456",
       {"--exit-after", "5", "--res", "1280x720"},
       {"--exit-after", "5", "--res", "1280x720", "NYRO-0123-4567-89AB-CDEF-GHJK-MN", "--pin",
        "123456"}},
  };
  for (const Case& c : cases) {
    // A null field leaves the variable unset. That holds only because each earlier case must
    // already have removed both variables, as the checks below demand.
    if (c.link) ::setenv("NYRO_PLAY_LINK", c.link, 1);
    if (c.pin) ::setenv("NYRO_PLAY_PIN", c.pin, 1);
    std::vector<std::string> words = c.before;
    take_play_environment(words);
    EXPECT_EQ(words, c.after);
    EXPECT_EQ(std::getenv("NYRO_PLAY_LINK"), nullptr);
    EXPECT_EQ(std::getenv("NYRO_PLAY_PIN"), nullptr);
  }
}

}  // namespace
}  // namespace nyro
