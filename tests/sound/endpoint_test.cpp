#include "sound/endpoint.h"

#include <gtest/gtest.h>

namespace nyro::sound {
namespace {

TEST(PickOutput, FirstMatchIgnoringCase) {
  const std::vector<Endpoint> endpoints = {
      {"alsa_output.pci", "Speakers (Realtek High Definition Audio)"},
      {"alsa_output.hdmi", "HDMI Output"},
      {"alsa_output.usb", "Speakers (USB Audio)"},
      {"bluez_sink",
       "\xC3\x89"
       "couteurs Bluetooth"},  // Écouteurs
  };
  struct Case {
    const char* wanted;
    const char* want_id;  // nullptr = none
  };
  const Case cases[] = {
      {"speakers", "alsa_output.pci"},
      {"SPEAKERS (usb", "alsa_output.usb"},
      {"hdmi", "alsa_output.hdmi"},
      {"\xC3\xA9"
       "couteurs",
       "bluez_sink"},  // écouteurs: lower case beyond ASCII
      {"", nullptr},
      {"microphone", nullptr},
      {"\xff", nullptr},  // not UTF-8: compared byte for byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    const auto got = pick_output(endpoints, c.wanted);
    if (c.want_id == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->id, c.want_id);
    }
  }
  // A device is found by its server identifier when no name has the text; names come first.
  const std::vector<Endpoint> sinks = {{"alsa_output.pci", "Speakers"},
                                       {"nyro_players", "Null Output"},
                                       {"speakers_copy", "Null Output"}};
  EXPECT_EQ(pick_output(sinks, "NYRO_players")->id, "nyro_players");
  EXPECT_EQ(pick_output(sinks, "speakers")->id, "alsa_output.pci");
  EXPECT_EQ(pick_output(sinks, "null")->id, "nyro_players");
  // The name comes back as the device has it, not lower-cased.
  EXPECT_EQ(pick_output(endpoints, "usb")->name, "Speakers (USB Audio)");
}

}  // namespace
}  // namespace nyro::sound
