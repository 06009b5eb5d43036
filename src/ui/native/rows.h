// The settings view's tabs: each a fixed list of rows, each row editing one setting or
// offering one button.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/native/act.h"
#include "ui/native/json.h"

namespace nyro::ui::native {

// Row kinds continue the numbering of the action kinds: a button row carries its action.
enum class RowKind : std::uint8_t {
  Button = 0,  // tags 0 to 34 by the action it carries
  Toggle = 35,
  Choice = 36,
  Text = 37,
  Accent = 38,
  Paired = 40,
};

// A choice's option: its value and its label; a label starting with "@" is the text of the key
// after the "@".
using Choice = std::pair<std::string_view, std::string_view>;

struct Row {
  RowKind kind = RowKind::Toggle;
  std::string_view key;    // the setting (toggle, choice)
  std::string_view label;  // text keys
  std::string_view desc;   // may be empty
  std::vector<Choice> choices;
  Field field = Field::JoinCode;  // text rows
  Act act;                        // button rows
};

// The rows of a tab: 0 Look, 1 Pad, 2 Stream, anything else Devices.
std::vector<Row> rows(unsigned tab);
// The current value of a choice from the state's settings; a state without it (an older
// controller's) has the setting's default.
std::string choice_value(const Json& settings, std::string_view key);
// The options of the first choice row (tabs 0 to 3 in order) that edits key, if any.
std::optional<std::vector<Choice>> choices_of(std::string_view key);

}  // namespace nyro::ui::native
