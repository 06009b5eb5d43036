/*
 * Sets up the process, then maps the first command-line word to a role through one table whose
 * entries carry the word, aliases, argument hint, description and handler. main runs
 * prepare_process, looks the word up, and calls the handler with all the words and the native
 * window functions. Each handler turns its Status into an exit code through finish. The help text
 * is built from the same table, so adding an entry also documents it.
 */
#include "main/dispatch.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/number.h"
#include "main/invites.h"
#include "main/roles.h"
#include "parse_play/parse_play.h"
#include "parse_play/play_environment.h"
#include "picture/av_log.h"
#include "settings/source.h"
#include "ui/native/show.h"
#include "ui/native/state_controller.h"

namespace nyro {

// Called first in main, before the command is looked up, so every role runs with these settings.
void prepare_process() {
  // Finer timer wake-ups and a higher priority help the media threads; both are best effort.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  (void)setpriority(PRIO_PROCESS, 0, -10);
  // A peer that closes a pipe or socket must give an error value, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The media libraries' own chatter only when asked for.
  picture::route_av_log(std::getenv("NYRO_DEBUG") != nullptr);
}

namespace {

// Prints the error to standard error with the "NYRO:" prefix and returns 1; success returns 0.
int finish(const Status& status) {
  if (status.ok()) return 0;
  std::fprintf(stderr, "NYRO: %s\n", status.error().c_str());
  std::fflush(stderr);
  return 1;
}

// An out-of-range index gives an empty word, so handlers can read optional arguments without
// checking the count.
std::string word_at(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

}  // namespace

// For {"1280x720", "10"} this gives width 1280, height 720 and a hold of 10 seconds. Both sides of
// the x must parse or neither is set, and a word that fails to parse leaves its fields at their
// VddArgs defaults.
VddArgs parse_vdd(const std::vector<std::string>& words) {
  VddArgs out;
  if (!words.empty()) {
    std::string_view size = words[0];
    auto x = size.find('x');
    if (x != std::string_view::npos) {
      auto w = parse_unsigned<std::uint32_t>(size.substr(0, x));
      auto h = parse_unsigned<std::uint32_t>(size.substr(x + 1));
      if (w && h) {
        out.width = *w;
        out.height = *h;
      }
    }
  }
  if (words.size() >= 2) {
    if (auto hold = parse_unsigned<std::uint64_t>(words[1])) out.hold_seconds = *hold;
  }
  return out;
}

namespace {

// Each role or task: what runs, given every word of the command line.
int run_ui(const std::vector<std::string>&, const ui::Window& window) {
  return finish(ui::run(false, window));
}
int run_serve(const std::vector<std::string>&, const ui::Window& window) {
  return finish(ui::run(true, window));
}
int run_open(const std::vector<std::string>& args, const ui::Window& window) {
  return finish(ui::open_invite(word_at(args, 1), window));
}
int run_host(const std::vector<std::string>&, const ui::Window&) { return finish(host::run()); }
int run_play(const std::vector<std::string>& args, const ui::Window&) {
  // The command word is dropped, so parse_play sees only the player's own words.
  std::vector<std::string> words(args.begin() + 1, args.end());
  take_play_environment(words);
  // The player's settings: read for "--use-settings" and when an invite code is dialled.
  const auto settings = settings::file_source();
  auto options = parse_play(words, *settings);
  if (!options) return finish(options.take_error());
  // The invite reader is given the same settings source the options were parsed with.
  return finish(client::run(std::move(options).value(),
                            invite_reader(settings, std::getenv("NYRO_DEBUG") != nullptr)));
}
int run_account(const std::vector<std::string>& args, const ui::Window&) {
  return finish(account_command(std::vector<std::string>(args.begin() + 1, args.end())));
}
int run_publish(const std::vector<std::string>& args, const ui::Window&) {
  return finish(update::publish(word_at(args, 1), word_at(args, 2), word_at(args, 3)));
}
int run_vdd(const std::vector<std::string>& args, const ui::Window&) {
  VddArgs vdd = parse_vdd(std::vector<std::string>(args.begin() + 1, args.end()));
  vdd::probe(vdd.width, vdd.height, vdd.hold_seconds);
  return 0;
}
int run_modes(const std::vector<std::string>&, const ui::Window&) {
  display::list_modes();
  return 0;
}
int run_codecs(const std::vector<std::string>&, const ui::Window&) {
  host::probe_codecs();
  return 0;
}
int run_test444(const std::vector<std::string>&, const ui::Window&) {
  host::test444();
  return 0;
}
int run_version(const std::vector<std::string>&, const ui::Window&) {
  // Printed with an explicit length, so the text needs no terminating zero.
  std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
  return 0;
}
int run_help(const std::vector<std::string>&, const ui::Window&) {
  const std::string text = help_text();
  std::printf("%s\n", text.c_str());
  return 0;
}

// The dispatch table. Every word here gets its line in the help text, which is made from it.
const std::array<Command, 15> kCommands{{
    {"", {}, "", "Open the NYRO window.", run_ui},
    {"ui", {}, "", "The same as nyro alone.", run_ui},
    {"serve",
     {},
     "",
     "The control centre without a window: serves its page on http://127.0.0.1:47811/.",
     run_serve},
    {"open",
     {},
     "<invite code>",
     "Hand an invite to the running control centre (or start one that offers it).",
     run_open},
    {"host", {}, "", "Run on the gaming PC. Shows the PIN and waits.", run_host},
    {"play",
     {},
     "[ip] [options]",
     "Run on the device you play on. Without an IP it searches the network.",
     run_play},
    {"client", {}, "[ip] [options]", "The same as nyro play.", run_play},
    {"account",
     {},
     "<command>",
     "The account server: login, register, logout, state, approve, add, accept, remove, "
     "connect.",
     run_account},
    {"publish",
     {},
     "<release> <version> [code]",
     "Upload a release to the account server.",
     run_publish},
    {"vdd",
     {},
     "[WxH] [seconds]",
     "Try a virtual screen (default 1920x1080, held 5 seconds) and say what happened.",
     run_vdd},
    {"modes", {}, "", "List the screens and their display modes.", run_modes},
    {"codecs", {}, "", "List the video encoders and decoders this machine can use.", run_codecs},
    {"test444", {}, "", "Test full-colour 4:4:4 encoding.", run_test444},
    {"version", {}, "", "Print the version.", run_version},
    {"help", {"-h", "--help"}, "", "Print this help (also nyro -h, nyro --help).", run_help},
}};

// Where the descriptions start, after the words and their arguments.
constexpr std::size_t kColumn = 32;

}  // namespace

// A read-only view of the dispatch table.
std::span<const Command> commands() { return kCommands; }

std::string help_text() {
  std::string text =
      "NYRO - play your gaming PC from any other device over the local network\n"
      "\n"
      "USAGE\n";
  // One usage line per entry in table order, so the entry for the empty word comes first.
  for (const Command& command : kCommands) {
    std::string usage = "  nyro";
    if (!command.word.empty()) usage += " " + std::string(command.word);
    if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
    // Pads the usage to column 32, or by two spaces when padding would leave fewer than two. "
    // nyro play [ip] [options]" is 26 characters and gets 6 spaces; "  nyro publish <release>
    // <version> [code]" is 41 and gets 2.
    usage.append(usage.size() + 2 <= kColumn ? kColumn - usage.size() : 2, ' ');
    text += usage + std::string(command.what) + "\n";
  }
  text +=
      "\n"
      "PLAY OPTIONS\n"
      "  --pin <number>        PIN shown on the PC (only needed the first time)\n"
      "  --res <WxH>           Stream resolution, e.g. 1920x1080 (default: this screen)\n"
      "  --fps <number>        Frame rate (default: this screen's refresh rate)\n"
      "  --bitrate <Mbps>      Video bitrate (default: automatic)\n"
      "  --fullscreen          Start in fullscreen\n"
      "  --no-gamepad          Do not forward controllers\n"
      "  --view-only           Watch only, send no input\n"
      "  --h264                Use H.264 even if this device can decode HEVC\n"
      "  --overlay             Show live numbers on top of the game\n"
      "  --fixed-bitrate       Do not lower the bitrate when the network struggles\n"
      "  --no-capture-keys     Leave the Super key and Alt+Tab to this device\n"
      "  --no-clipboard        Do not share copied text with the PC\n"
      "  --mic                 Send this device's microphone to the PC\n"
      "  --full-color          Full-colour 4:4:4 (sharp text) if this device can show it\n"
      "  --use-settings        Use everything saved in the NYRO window's settings\n"
      "\n"
      "IN THE PLAYER (hold Ctrl+Alt+Shift)\n"
      "  Q quit    F fullscreen    M game-mouse mode (for mouse-look games)";
  return text;
}

const Command* find_command(std::string_view word) {
  // The first match in table order wins. The empty word matches only the entry whose own word is
  // empty, because empty aliases are skipped.
  for (const Command& command : kCommands) {
    if (command.word == word) return &command;
    for (std::string_view alias : command.aliases) {
      if (!alias.empty() && alias == word) return &command;
    }
  }
  return nullptr;
}

int main(const std::vector<std::string>& args) {
  prepare_process();
  // No words at all start the control centre; an empty word is an unknown one.
  const Command* command = args.empty()      ? find_command("")
                           : args[0].empty() ? nullptr
                                             : find_command(args[0]);
  // Reached only when there is at least one word, so args[0] exists for the message; the full help
  // follows the error.
  if (command == nullptr) {
    return finish(fail("unknown command \"" + args[0] + "\"\n\n" + help_text()));
  }
  // Every handler gets the same window functions, including those that never open a window.
  const ui::Window window{ui::native::show, ui::native::run_for};
  return command->run(args, window);
}

}  // namespace nyro
