// The host child's status lines and the host commands written to its standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "host/admission.h"
#include "ui/state.h"

namespace nyro::ui {

// The most guests and join requests the state keeps: a host admits no more players than its
// room holds, and a handful of waiting players is all a person answers. Lines for new tokens
// beyond these are ignored, so a child that prints without end cannot swell the state.
inline constexpr std::size_t kMaxGuests = host::kRoomLimit;
inline constexpr std::size_t kMaxRequests = 16;

// key=value words of a status line; a later word with the same key wins.
using Pairs = std::map<std::string, std::string, std::less<>>;

// The words of `text` split at runs of white space; words without "=" are skipped, the value
// is everything after the first "=".
Pairs pairs(std::string_view text);

// For lines whose last field is a free-text name: the text before the first "name=" read with
// pairs, and everything after it, trimmed (inner blanks kept). No "name=": all pairs, empty name.
std::pair<Pairs, std::string> with_name(std::string_view text);

// Typed lookups: the text (empty when missing); an unsigned number (optional "+", digits only,
// in range) else 0; a decimal float else 0.
template <class T>
T get(const Pairs& fields, std::string_view key);
template <>
std::string get<std::string>(const Pairs& fields, std::string_view key);
template <>
std::uint8_t get<std::uint8_t>(const Pairs& fields, std::string_view key);
template <>
std::uint32_t get<std::uint32_t>(const Pairs& fields, std::string_view key);
template <>
float get<float>(const Pairs& fields, std::string_view key);
// A 0/1 field: true only for the number 1.
bool flag(const Pairs& fields, std::string_view key);

// Applies one host status line (line end removed) to the state; other lines change nothing.
// Names of guests and requests are kept without bidirectional formatting characters.
// The caller holds the state's mutex and has checked the child's generation.
void on_host_line(State& state, std::string_view line,
                  Instant now = std::chrono::steady_clock::now());

// Writes `text` and a line end to the host child's standard input, under the state's mutex.
// No host: nothing is written and success is returned (the effect shows only in later status
// lines). A text holding a line break or any other control character, or broken UTF-8, is
// refused and nothing is written. A failed write is reported.
Status host_command(const StateRef& state, std::string_view text);

}  // namespace nyro::ui
