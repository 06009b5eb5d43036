// The state JSON that the web page and the native window draw, and the windows JSON of the
// windows that can be shared. Both come from fixed templates with a fixed key order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/app_window.h"
#include "settings/settings.h"
#include "ui/state.h"

namespace nyro::ui {

// A text for the inside of a JSON string: '"' and '\' get a backslash, characters below U+0020
// become a blank, everything else is copied as it is.
std::string esc(std::string_view text);

// A float with exactly one decimal ("59.9", "0.0"); not finite: "0".
std::string one_decimal(float value);

// What the state JSON reads from outside the state record.
struct StateSources {
  std::string name;             // "self"."name"
  std::string ip;               // "self"."ip"
  settings::Settings settings;  // every known key
  std::string paired;           // members of "paired", already written
  std::string cloud;            // an object's JSON text
  std::string update;           // an object's JSON text
  bool installed = false;
};

// Reads every source afresh: the settings, the paired-device files, this PC's name and LAN
// address, the account client's view, the update state and the installation check. The settings
// come from the context's source, the name from them or else the context's computer name.
StateSources gather_sources(const Context& context);

// The members of "paired" from the two files' texts (key file and labels), ids ascending.
std::string paired_members(std::string_view keys_text, std::string_view labels_text);

// The state JSON (one line). The caller holds the state's mutex.
std::string state_json(const State& state, const StateSources& sources, Instant now);
// The same with the sources gathered now, after a refusal to update that no longer holds is
// dropped (drop_stale_refusal).
std::string state_json(const State& state, const Context& context);

// The windows JSON of these windows, in order.
std::string windows_json(const std::vector<apps::AppWindow>& windows);
// The windows JSON of the shareable windows on this display, front to back.
std::string windows_json();

}  // namespace nyro::ui
