/*
 * Builds the settings view's rows for each tab from fixed tables, and answers the two questions
 * the view and the actions ask about choice rows. The three helpers fill the members a kind does
 * not use with fixed placeholders: Field::JoinCode for the field and an empty action. Every key,
 * label and option is a string literal held by string_view, so the rows stay valid after the
 * vector that carried them is gone. choices_of rebuilds the tabs to find a key's options, and
 * choice_value reads a choice's present value from the state's settings, falling back to the
 * settings defaults table.
 */
#include "ui/native/rows.h"

#include "settings/settings.h"

namespace nyro::ui::native {
namespace {

// A toggle needs only its key, label and description; the field and action are placeholders that
// toggle rows never read.
Row toggle(std::string_view key, std::string_view label, std::string_view desc) {
  return Row{RowKind::Toggle, key, label, desc, {}, Field::JoinCode, {}};
}
// Options keep the order given here, which is the order the popup lists them.
Row choice(std::string_view key, std::string_view label, std::string_view desc,
           std::vector<Choice> options) {
  return Row{RowKind::Choice, key, label, desc, std::move(options), Field::JoinCode, {}};
}
// Text rows have no setting key: the edit box is reached through field, and the first argument is
// the label's text key.
Row text(std::string_view label, std::string_view desc, Field field) {
  return Row{RowKind::Text, {}, label, desc, {}, field, {}};
}

}  // namespace

// Builds a fresh vector on every call, so callers may move out of it. Any tab from 3 upward gives
// the Devices rows.
std::vector<Row> rows(unsigned tab) {
  switch (tab) {
    // The accent row carries only its key; it has no label or description.
    case 0:
      return {
          Row{RowKind::Accent, "accent", {}, {}, {}, Field::JoinCode, {}},
          choice("theme", "theme", "themeD", {{"dark", "@dark"}, {"light", "@light"}}),
          choice("lang", "language", "languageD", {{"ar", "العربية"}, {"en", "English"}}),
          text("devName", "devNameD", Field::DeviceName),
      };
    // The three key-binding text rows pass no description.
    case 1:
      return {
          toggle("gamepad", "gamepad", "gamepadD"),
          toggle("rumble", "rumble", "rumbleD"),
          toggle("swap_ab", "swapAb", "swapAbD"),
          toggle("swap_xy", "swapXy", "swapXyD"),
          choice("quit_combo", "quitCombo", "quitComboD",
                 {{"start_back_lb_rb", "Start + Back + LB + RB"},
                  {"start_back", "Start + Back"},
                  {"l3_r3", "L3 + R3"},
                  {"lb_rb_l3_r3", "LB + RB + L3 + R3"}}),
          choice("quit_hold", "quitHold", "quitHoldD",
                 {{"500", "0.5s"}, {"1000", "1s"}, {"2000", "2s"}}),
          toggle("capture_keys", "captureKeys", "captureKeysD"),
          text("keyQuit", {}, Field::KeyQuit),
          text("keyFull", {}, Field::KeyFull),
          text("keyMouse", {}, Field::KeyMouse),
      };
    case 2:
      return {
          choice("res", "resolution", "resD",
                 {{"", "@auto"},
                  {"1280x720", "1280x720"},
                  {"1280x800", "1280x800"},
                  {"1920x1080", "1920x1080"},
                  {"1920x1200", "1920x1200"},
                  {"2560x1440", "2560x1440"},
                  {"2560x1600", "2560x1600"},
                  {"3840x2160", "3840x2160"}}),
          choice("fps", "frames", "fpsD",
                 {{"", "@auto"},
                  {"30", "30"},
                  {"60", "60"},
                  {"90", "90"},
                  {"120", "120"},
                  {"144", "144"},
                  {"165", "165"},
                  {"240", "240"}}),
          choice("bitrate", "quality", "qualityD",
                 {{"", "@auto"},
                  {"10", "10 Mbps"},
                  {"20", "20 Mbps"},
                  {"30", "30 Mbps"},
                  {"50", "50 Mbps"},
                  {"80", "80 Mbps"},
                  {"120", "120 Mbps"},
                  {"150", "150 Mbps"}}),
          toggle("adaptive", "adaptive", "adaptiveD"),
          choice("codec", "codec", "codecD",
                 {{"auto", "@auto"}, {"hevc", "HEVC"}, {"h264", "H.264"}}),
          toggle("full_color", "full_colorT", "full_colorD"),
          toggle("clipboard", "clipboardT", "clipboardD"),
          toggle("mic", "micT", "micD"),
          toggle("fullscreen", "fullscreen", "fullscreenD"),
          toggle("audio", "audio", "audioD"),
          toggle("overlay", "overlay", "overlayD"),
      };
    // The Devices tab holds the only Button row, which carries the NewPin action, and a Paired row
    // with no key, label or description.
    default:
      return {
          toggle("autostart_host", "autoHost", "autoHostD"),
          toggle("run_at_login", "atLogin", "atLoginD"),
          toggle("stay_online", "stay_onlineT", "stay_onlineD"),
          toggle("friends_can_join", "friends_can_joinT", "friends_can_joinD"),
          toggle("virtual_display", "virtual_displayT", "virtual_displayD"),
          toggle("match_res", "match_resT", "match_resD"),
          text("mic_deviceT", "mic_deviceD", Field::MicDevice),
          text("relay_serverT", "relay_serverD", Field::RelayServer),
          text("cloud_serverT", "cloud_serverD", Field::CloudServer),
          Row{RowKind::Button,
              {},
              "newPin",
              "newPinD",
              {},
              Field::JoinCode,
              Act::of(ActKind::NewPin)},
          Row{RowKind::Paired, {}, {}, {}, {}, Field::JoinCode, {}},
      };
  }
}

// Tabs are scanned 0 to 3 in order, and the first choice row with this key wins. A toggle or text
// row with the same key is skipped, and an unknown key gives nullopt. Moving the options out is
// sound because rows(tab) is a temporary that lives only for its loop.
std::optional<std::vector<Choice>> choices_of(std::string_view key) {
  for (unsigned tab = 0; tab < 4; ++tab)
    for (Row& row : rows(tab))
      if (row.kind == RowKind::Choice && row.key == key) return std::move(row.choices);
  return std::nullopt;
}

// A string member wins even when it is empty. A missing member, or one of another type such as a
// number, falls through to the defaults table. A key found in neither gives an empty string.
std::string choice_value(const Json& settings, std::string_view key) {
  if (member(settings, key).is_string()) return s(settings, key);
  for (const settings::Default& d : settings::defaults())
    if (d.key == key) return std::string(d.value);
  return {};
}

}  // namespace nyro::ui::native
