/*
 * Checks that cloud_command turns a JSON event into a "cloud" line only when every member has its
 * exact form. event_with builds one valid event and changes or removes a single member, and the
 * table pairs each result with its expected line, or with an empty one when the event is dropped.
 * The cases show that own prints as 1 only for boolean true and as 0 otherwise. They also show
 * that room needs 32 hex digits, secret needs 64, relay allows up to 99 characters with no slash
 * or space, and from must be non-empty ASCII with no space, at sign or line break.
 */
#include "ui/account_actions.h"

#include <gtest/gtest.h>

#include <string>

namespace nyro::ui {
namespace {

using Json = nlohmann::json;

// Thirty-two hex digits in both letter cases, so upper and lower case must both pass.
const std::string kRoom = "0123456789abcdefABCDEF0123456789";
const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// A valid event with one member replaced (or removed, with a discarded value).
Json event_with(const std::string& key, Json value) {
  Json event = {{"ev", "incoming"},   {"room", kRoom},
                {"secret", kSecret},  {"relay", "relay.example.net:47820"},
                {"from", "sam_01.x"}, {"own", false}};
  if (value.is_discarded()) {
    event.erase(key);
  } else {
    event[key] = std::move(value);
  }
  return event;
}

TEST(CloudCommand, AcceptsOnlyEventsWhoseEveryFieldHasItsForm) {
  // Ninety-five letters plus ".net" make 99 characters, the longest relay accepted; adding "t"
  // gives 100, which is dropped.
  const std::string relay99 = std::string(95, 'a') + ".net";
  // The relay and sender words that follow the own flag in a valid line.
  const std::string tail = " relay.example.net:47820 sam_01.x";
  // A discarded value makes event_with erase the member instead of setting it.
  const Json gone = Json::value_t::discarded;
  const struct {
    const char* name;
    Json event;
    std::string line;  // empty: dropped
  } cases[] = {
      {"valid", event_with("own", false), "cloud " + kRoom + " " + kSecret + " 0" + tail},
      {"own true", event_with("own", true), "cloud " + kRoom + " " + kSecret + " 1" + tail},
      {"own as text", event_with("own", "true"), "cloud " + kRoom + " " + kSecret + " 0" + tail},
      {"own as 1", event_with("own", 1), "cloud " + kRoom + " " + kSecret + " 0" + tail},
      {"own missing", event_with("own", gone), "cloud " + kRoom + " " + kSecret + " 0" + tail},
      {"relay of 99", event_with("relay", relay99),
       "cloud " + kRoom + " " + kSecret + " 0 " + relay99 + " sam_01.x"},
      {"relay of 100", event_with("relay", relay99 + "t"), ""},
      {"relay empty", event_with("relay", ""), ""},
      {"relay with a slash", event_with("relay", "a/b:1"), ""},
      {"relay with a space", event_with("relay", "a b:1"), ""},
      {"relay not text", event_with("relay", 5), ""},
      {"room of 31", event_with("room", kRoom.substr(1)), ""},
      {"room of 33", event_with("room", kRoom + "0"), ""},
      {"room not hex", event_with("room", "g" + kRoom.substr(1)), ""},
      {"room missing", event_with("room", gone), ""},
      {"secret of 63", event_with("secret", kSecret.substr(1)), ""},
      {"secret of 65", event_with("secret", kSecret + "0"), ""},
      {"secret with one non-hex", event_with("secret", kSecret.substr(0, 63) + "x"), ""},
      {"secret not text", event_with("secret", Json::array()), ""},
      {"from empty", event_with("from", ""), ""},
      {"from with a space", event_with("from", "sam 01"), ""},
      {"from with an at", event_with("from", "sam@x"), ""},
      {"from with a line break", event_with("from", "sam\ncloud"), ""},
      {"from not ASCII", event_with("from", "s\xC3\xA1m"), ""},
      {"from missing", event_with("from", gone), ""},
      {"not an object", Json::array({kRoom, kSecret}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // value_or("") turns a dropped event into the empty string, which matches the table's empty
    // line.
    EXPECT_EQ(cloud_command(c.event).value_or(""), c.line);
  }
}

}  // namespace
}  // namespace nyro::ui
