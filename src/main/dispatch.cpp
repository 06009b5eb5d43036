#include "main/dispatch.h"

#include <sys/prctl.h>
#include <sys/resource.h>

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

const std::string_view kHelpText =
    "NYRO - play your gaming PC from any other device over the local network\n"
    "\n"
    "USAGE\n"
    "  nyro                          Open the NYRO window.\n"
    "  nyro host                     Run on the gaming PC. Shows the PIN and waits.\n"
    "  nyro play [ip] [options]      Run on the device you play on. Without an IP it searches the "
    "network.\n"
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
    "  --no-capture-keys     Leave the Windows key and Alt+Tab to this device\n"
    "  --no-clipboard        Do not share copied text with the PC\n"
    "  --mic                 Send this device's microphone to the PC\n"
    "  --full-color          Full-colour 4:4:4 (sharp text) if this device can show it\n"
    "  --use-settings        Use everything saved in the NYRO window's settings\n"
    "\n"
    "IN THE PLAYER (hold Ctrl+Alt+Shift)\n"
    "  Q quit    F fullscreen    M game-mouse mode (for mouse-look games)";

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

int finish(const Status& status) {
  if (status.ok()) return 0;
  std::fprintf(stderr, "NYRO: %s\n", status.error().c_str());
  std::fflush(stderr);
  return 1;
}

std::string word_at(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

}  // namespace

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

int main(const std::vector<std::string>& args) {
  prepare_process();
  const std::string word = args.empty() ? std::string("ui") : args[0];
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());

  const ui::Window window{ui::native::show, ui::native::run_for};
  if (word == "ui") return finish(ui::run(false, window));
  if (word == "serve") return finish(ui::run(true, window));
  if (word == "host") return finish(host::run());
  if (word == "play" || word == "client") {
    std::vector<std::string> words = rest;
    take_play_environment(words);
    // The player's settings: read for "--use-settings" and when an invite code is dialled.
    const auto settings = settings::file_source();
    auto options = parse_play(words, *settings);
    if (!options) return finish(options.take_error());
    return finish(client::run(std::move(options).value(),
                              invite_reader(settings, std::getenv("NYRO_DEBUG") != nullptr)));
  }
  if (word == "open") return finish(ui::open_invite(word_at(args, 1), window));
  if (word == "account") return finish(account_command(rest));
  if (word == "publish") {
    return finish(update::publish(word_at(args, 1), word_at(args, 2), word_at(args, 3)));
  }
  if (word == "vdd") {
    VddArgs vdd = parse_vdd(rest);
    vdd::probe(vdd.width, vdd.height, vdd.hold_seconds);
    return 0;
  }
  if (word == "modes") {
    display::list_modes();
    return 0;
  }
  if (word == "codecs") {
    host::probe_codecs();
    return 0;
  }
  if (word == "test444") {
    host::test444();
    return 0;
  }
  if (word == "version") {
    std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  if (word == "help" || word == "-h" || word == "--help") {
    std::printf("%.*s\n", static_cast<int>(kHelpText.size()), kHelpText.data());
    return 0;
  }
  return finish(fail("unknown command \"" + word + "\"\n\n" + std::string(kHelpText)));
}

}  // namespace nyro
