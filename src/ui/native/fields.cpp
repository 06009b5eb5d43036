#include "ui/native/fields.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "ui/native/json.h"

namespace nyro::ui::native {
namespace {

// By field number. The settings boxes take no more than the setting itself accepts, so text
// the settings would refuse cannot be typed.
constexpr std::array<BoxRules, FIELD_COUNT> RULES = {{
    {120, false, {}, false},              // join code or address
    {20, false, {}, false},               // friend's user name
    {20, false, {}, false},               // account user name
    {120, true, {}, false},               // account password
    {120, false, {}, false},              // recovery code
    {24, false, "name", false},           // this PC's name
    {100, false, "relay_server", false},  // relay server
    {100, false, "cloud_server", false},  // account server
    {60, false, "mic_device", false},     // microphone device
    {1, false, "key_quit", false},
    {1, false, "key_full", false},
    {1, false, "key_mouse", false},
    {7, false, {}, false},  // authenticator code
    {6, false, {}, true},   // the PIN of the PC being joined
}};

bool is_key_box(Field f) {
  return f == Field::KeyQuit || f == Field::KeyFull || f == Field::KeyMouse;
}

std::string upper(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(text);
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out = up != nullptr ? up : "";
  g_free(up);
  return out;
}

}  // namespace

const BoxRules& box_rules(Field field) { return RULES[static_cast<std::size_t>(field)]; }

std::string pin_digits(std::string_view text) {
  std::string out;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return out;
  for (const char* p = text.data(); p < text.data() + text.size() && out.size() < 6;
       p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c >= '0' && c <= '9')
      out += static_cast<char>(c);
    else if (c >= 0x0660 && c <= 0x0669)  // Arabic-Indic
      out += static_cast<char>('0' + (c - 0x0660));
    else if (c >= 0x06F0 && c <= 0x06F9)  // Extended Arabic-Indic (Persian, Urdu)
      out += static_cast<char>('0' + (c - 0x06F0));
  }
  return out;
}

std::string trimmed(std::string_view text) {
  auto next_at = [&](std::size_t i) {
    return std::min(text.size(),
                    static_cast<std::size_t>(g_utf8_next_char(text.data() + i) - text.data()));
  };
  auto space_at = [&](std::size_t i) {
    return g_unichar_isspace(
        g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i)));
  };
  std::size_t begin = 0;
  while (begin < text.size() && space_at(begin)) begin = next_at(begin);
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const std::size_t next = next_at(i);
    if (!space_at(i)) end = next;
    i = next;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> commit_body(Field field, std::string_view old, std::string_view filled,
                                       std::string_view text) {
  const BoxRules& rules = box_rules(field);
  if (rules.setting.empty() || text == filled) return std::nullopt;
  const std::string value = is_key_box(field) ? upper(text) : trimmed(text);
  if (value == old) return std::nullopt;
  return std::string(rules.setting) + "=" + enc(value);
}

std::optional<std::string> commit_setting(
    Controller& controller, Field field, std::string_view old, std::string_view filled,
    std::string_view text, const std::function<void(std::string_view key)>& after_setting) {
  std::optional<std::string> body = commit_body(field, old, filled, text);
  if (!body) return std::nullopt;
  // The reply is not looked at: a refused value shows as the unchanged setting in the next
  // state, and the box is filled from it again.
  controller.route("POST", "/api/settings", *body);
  if (after_setting) after_setting(box_rules(field).setting);
  return body;
}

std::optional<Act> enter_act(Field field, const Json& state) {
  switch (field) {
    case Field::JoinCode:
      return Act::of(ActKind::Join);
    case Field::FriendName:
      return Act::of(ActKind::FriendAdd);
    case Field::User:
    case Field::Password:
    case Field::Recovery:
      return Act::sign_in(false);
    case Field::AuthCode: {
      const Json& cloud = member(state, "cloud");
      if (s(cloud, "status") == "awaiting") return Act::totp("login");
      // The set-up's box is the one beside "confirm" exactly when the set-up is drawn.
      const Json& setup = member(cloud, "totp_setup");
      if (!setup.is_null()) return Act::totp("confirm");
      return Act::totp("off");
    }
    case Field::PlayPin:
      return Act::of(ActKind::PlayPin);
    default:
      return std::nullopt;
  }
}

}  // namespace nyro::ui::native
