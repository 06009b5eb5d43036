// The window's 13 edit boxes: what each accepts, and saving the seven that edit a setting.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/native/act.h"
#include "ui/native/controller.h"
#include "ui/native/json.h"

namespace nyro::ui::native {

struct BoxRules {
  std::size_t limit;         // characters the box takes at most
  bool password;             // characters hidden
  std::string_view setting;  // the setting it saves; empty for boxes read by actions
  bool digits;               // takes digits only, laid out left to right in either language
};
const BoxRules& box_rules(Field field);

// The body of the settings change that leaving a box sends, or none: only the seven settings
// boxes save, and only when the person changed the box's text (from `filled`, what the box was
// filled with) to something whose saved form differs from the setting's value `old`. Names,
// servers and the microphone are trimmed; the three key boxes are upper-cased.
std::optional<std::string> commit_body(Field field, std::string_view old, std::string_view filled,
                                       std::string_view text);

// Saves a box's text through the router when commit_body gives a body, then tells
// `after_setting` which setting changed. Returns the body sent.
std::optional<std::string> commit_setting(
    Controller& controller, Field field, std::string_view old, std::string_view filled,
    std::string_view text, const std::function<void(std::string_view key)>& after_setting);

// What Enter in a box carries out, from the window's last state: the form's own action (join,
// add a friend, sign in, or the authenticator step the drawn form offers: the sign-in code
// while a sign-in waits, "confirm" while the set-up with its code is shown, else switching the
// codes off). None for the settings boxes, which save instead.
std::optional<Act> enter_act(Field field, const Json& state);

// A typed PIN as the player takes it: its digits (Arabic-Indic digits as their ASCII
// counterparts), everything else dropped, at most the first six.
std::string pin_digits(std::string_view text);

// Text with white space taken off both ends.
std::string trimmed(std::string_view text);

}  // namespace nyro::ui::native
