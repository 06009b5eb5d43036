// The command word dispatch of the one executable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"

namespace nyro {

namespace ui {
struct Window;
}

// One command word of the dispatch: the word (empty for a command line without words), other
// words for the same thing, its arguments and what it does as the help text shows them, and
// what runs, given every word of the command line and the native window.
struct Command {
  std::string_view word;
  std::array<std::string_view, 2> aliases;  // empty ones stand for none
  std::string_view arguments;
  std::string_view what;
  int (*run)(const std::vector<std::string>& args, const ui::Window& window);
};

// Every command word, in the help text's order.
std::span<const Command> commands();
// The command a word names, or none.
const Command* find_command(std::string_view word);

// What `nyro help` prints (without the last line feed): a line for each command word, then the
// player's options and hotkeys.
std::string help_text();

// Best-effort process set-up done before the command line is looked at.
void prepare_process();

// Runs the role or task named by the first word and returns the exit code.
int main(const std::vector<std::string>& args);

struct VddArgs {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint64_t hold_seconds = 5;
};
// The `vdd` arguments (the words after `vdd`); bad ones fall back to the defaults.
VddArgs parse_vdd(const std::vector<std::string>& words);

}  // namespace nyro
