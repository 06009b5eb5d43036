#include "client/run.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "client/connect/discovery.h"
#include "client/connect/ending.h"
#include "client/connect/handshake.h"
#include "client/connect/identity.h"
#include "client/connect/keep_admitted.h"
#include "client/connect/prompt.h"
#include "client/connect/target.h"
#include "client/input/input_loop.h"
#include "client/input/pad_loop.h"
#include "client/input/pad_source_sdl.h"
#include "client/receive/receive_loop.h"
#include "client/receive/receiver.h"
#include "client/receive/test_drop.h"
#include "client/system_ports.h"
#include "client/video/decode_probe.h"
#include "client/video/mailbox.h"
#include "client/video/video.h"
#include "client/window/window.h"
#include "clip/clip.h"
#include "core/crypto.h"
#include "core/stop_signals.h"
#include "core/utf8.h"
#include "proto/computer_name.h"
#include "proto/config.h"
#include "proto/key_file.h"
#include "proto/now.h"
#include "proto/socket.h"
#include "proto/wire.h"
#include "settings/settings.h"
#include "sound/mic.h"

namespace nyro::client {

namespace {

using namespace std::chrono_literals;

constexpr const char* kHostsFile = "hosts.txt";

// The primary screen from SDL; 60 Hz when the mode has no rate.
Screen primary_screen() {
  Screen screen;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return screen;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0) {
    screen.width = static_cast<std::uint32_t>(std::max(mode.w, 0));
    screen.height = static_cast<std::uint32_t>(std::max(mode.h, 0));
    screen.refresh = mode.refresh_rate > 0 ? static_cast<std::uint32_t>(mode.refresh_rate) : 60;
  } else {
    screen.refresh = 60;
  }
  return screen;
}

bool hevc_decoder_present() { return avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr; }

// The name the host shows for this device: the "name" setting, else the computer's name.
std::string device_name(const settings::Settings& settings, const char* computer_variable) {
  std::string name = settings.get("name");
  if (!name.empty()) return name;
  return proto::computer_name(computer_variable).value_or("");
}

// Game controllers when SDL offers them, none otherwise.
class NoPads final : public PadSource {
 public:
  std::optional<PadReading> read(int /*index*/) override { return std::nullopt; }
  void vibrate(int /*index*/, std::uint16_t /*large*/, std::uint16_t /*small*/) override {}
};

// Calls `then` after the given time unless it is dropped first.
class After {
 public:
  After(std::chrono::seconds after, std::function<void()> then)
      : thread_([this, after, then = std::move(then)] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, after, [this] { return done_; })) then();
        }) {}
  ~After() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The host's goodbye is an ending, not a failure.
constexpr std::string_view kHostEnded = "the PC ended the session";

// What the entry reads once: the environment switches, and from the settings the name the host
// shows for this device.
struct Switches {
  bool debug = false;
  bool test_keys = false;
  bool mic_tone = false;
  std::optional<TestDrop> drop;
  std::string name;
};

Switches read_switches() {
  Switches switches;
  switches.debug = std::getenv("NYRO_DEBUG") != nullptr;
  switches.test_keys = std::getenv("NYRO_TEST_KEYS") != nullptr;
  switches.mic_tone = std::getenv("NYRO_MIC_TONE") != nullptr;
  const char* drop_text = std::getenv("NYRO_DROP");
  switches.drop = drop_text ? TestDrop::parse(drop_text) : std::nullopt;
  switches.name = device_name(settings::Settings::load(), std::getenv("COMPUTERNAME"));
  return switches;
}

// The host as reached: the address the session sends to, the host's id when discovery found it,
// and an invite's route, open until the session is over.
struct Reached {
  proto::SocketAddress target;
  std::optional<std::uint64_t> host_id;
  bool via_invite = false;
  std::shared_ptr<void> route_keeper;
};

Result<Reached> find_by_discovery(const proto::Socket& socket, Lines& lines) {
  lines.print("Searching the network for an NYRO host...");
  auto hosts = discover(socket);
  auto chosen = choose_host(
      hosts, [](const std::string& q) { return prompt(q).value_or(""); }, lines);
  if (!chosen) return chosen.take_error();
  Reached reached;
  reached.host_id = chosen->host_id;
  reached.target = chosen->address;
  return reached;
}

// Opens the invite's route; the invite's key is the one the handshake pairs with.
Result<Reached> open_invite(const InviteTarget& invite, Options& options, Lines& lines) {
  lines.status(proto::StatusLine("linking"));
  if (invite.c) {
    options.pair_key = wire::session_pair_key(*invite.c);
  } else {
    options.invite_key = invite.key;
  }
  auto route = invite.open(lines);
  if (!route) return route.take_error();
  Reached reached;
  reached.via_invite = true;
  reached.target = route->address;
  reached.route_keeper = std::move(route->keeper);
  return reached;
}

// The host: found on the network when no target is given, else through the invite or at the
// address the target names.
Result<Reached> reach_host(const proto::Socket& socket, Options& options,
                           const InviteReader& invites, Lines& lines) {
  if (!options.target) return find_by_discovery(socket, lines);
  if (auto invite = invites ? invites(*options.target) : std::nullopt) {
    return open_invite(*invite, options, lines);
  }
  if (!invites && looks_like_invite(*options.target)) {
    lines.status(proto::StatusLine("linking"));
    return fail("invite links are not available in this build");
  }
  auto resolved = resolve_target(*options.target);
  if (!resolved) return resolved.take_error();
  Reached reached;
  reached.target = *resolved;
  return reached;
}

// What to ask the host for: the options filled in from the primary screen and the decoders here.
Wanted what_to_ask(const Options& options, bool via_invite, Lines& lines) {
  const Screen screen = primary_screen();
  bool hevc = false, full_color = false;
  if (!options.h264 && hevc_decoder_present()) {
    hevc = true;
    full_color = options.full_color && video::full_chroma_supported();
  }
  if (options.full_color && !full_color) {
    lines.print("This device cannot show full colour 4:4:4; using normal colour.");
  }
  return wanted_stream(options, screen, hevc, full_color, via_invite);
}

HelloInput hello_input(const Options& options, const Reached& reached, const Wanted& wanted,
                       const std::string& name) {
  HelloInput input;
  input.target = reached.target;
  input.host_id = reached.host_id;
  input.wanted = wanted;
  input.token = proto::client_token();
  input.client_nonce = crypto::random_array<16>();
  input.name = name;
  input.pin = options.pin;
  input.no_prompt = options.no_prompt;
  input.account_key = options.pair_key;
  input.invite_key = options.invite_key;
  return input;
}

// The hosts' keys this player keeps, with a note on each line of the file that was skipped.
proto::KeyMap load_host_keys(Lines& lines) {
  auto hosts_file = proto::load_key_file(kHostsFile);
  for (const auto& line : proto::SkippedLineNotes().fresh(kHostsFile, hosts_file.skipped)) {
    lines.err("[player] " + line);
  }
  return std::move(hosts_file.keys);
}

void save_host_keys(const proto::KeyMap& keys, Lines& lines) {
  if (auto saved = proto::save_keys(kHostsFile, keys); !saved) {
    lines.err("[player] cannot save the host's key: " + saved.error());
  }
}

// The hello loop until the host admits the player, pairing on the way when the host asks. Once
// admitted, the admitted Hello goes to the host again once a second (`present`) until the
// session's own messages flow: saving the host's key waits for the disk, which a busy or slow
// one can make take longer than the host waits for a silent guest. Then a stop waits for the
// window and the handshake's --exit-after timer is dropped (the session starts its own); the
// host's key is kept unless it came with an account link. A key paired in this run that the host
// answers with a wait or a refusal is saved by the loop itself.
Result<Admission> pair_with_host(const proto::Socket& socket, const HelloInput& input,
                                 Ending& ending, std::optional<After>& handshake_time,
                                 std::optional<KeepAdmitted>& present, Lines& lines) {
  proto::KeyMap keys = load_host_keys(lines);
  HelloPorts hello_ports{lines, prompt, keys,
                         [&lines](const proto::KeyMap& kept) { save_host_keys(kept, lines); },
                         system_clock()};
  auto admitted = hello_loop(socket, input, hello_ports);
  if (!admitted) return admitted.take_error();
  present.emplace(socket, input.target, admitted->hello);
  ending.admitted();
  handshake_time.reset();
  if (admitted->origin != KeyOrigin::account) save_host_keys(keys, lines);
  return admitted;
}

void announce_connected(const Admission& admitted, const Wanted& wanted, Lines& lines) {
  lines.print("Connected (encrypted): " + std::to_string(admitted.width) + "x" +
              std::to_string(admitted.height) + " @ " + std::to_string(admitted.fps) + " fps, " +
              std::to_string(wanted.mbps) + " Mbps");
  lines.status(proto::StatusLine("connected")
                   .field("w", admitted.width)
                   .field("h", admitted.height)
                   .field("fps", admitted.fps)
                   .field("mbps", wanted.mbps));
}

window::WindowOptions window_options(const Options& options, const Admission& admitted,
                                     bool test_keys) {
  window::WindowOptions window_options;
  window_options.stream_width = admitted.width;
  window_options.stream_height = admitted.height;
  window_options.fullscreen = options.fullscreen;
  window_options.quit_letter = options.key_quit != 0 ? options.key_quit : 'Q';
  window_options.full_letter = options.key_full != 0 ? options.key_full : 'F';
  window_options.mouse_letter = options.key_mouse != 0 ? options.key_mouse : 'M';
  window_options.overlay = options.overlay;
  window_options.test_keys = test_keys;
  window_options.capture_keys =
      (!options.no_capture_keys && !options.view_only) || window_options.test_keys;
  return window_options;
}

void print_hotkeys(const window::WindowOptions& window_options, Lines& lines) {
  lines.print(std::string("Hotkeys: Ctrl+Alt+Shift + ") +
              static_cast<char>(window_options.quit_letter) + " quit | " +
              static_cast<char>(window_options.full_letter) + " fullscreen | " +
              static_cast<char>(window_options.mouse_letter) + " game-mouse mode");
}

// Text copied here goes to the host, each change three times. The watcher lives as long as the
// process, so it shares the lines.
void send_copied_text(const std::shared_ptr<proto::Link>& link,
                      const std::shared_ptr<Lines>& lines) {
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  clip::watch([link, counter, lines] {
    auto text = clip::take_change();
    if (!text) return;
    std::uint32_t id = counter->fetch_add(1) + 1;
    auto payload = clip::encode(id, *text);
    for (int i = 0; i < 3; ++i) link->send(proto::PacketKind::ClipboardText, payload);
    lines->status(
        proto::StatusLine("clip").word("sent").field("id", id).field("bytes", text->size()));
  });
}

// The microphone's thread: its chunks go to the host until `stop`.
std::thread start_mic(const std::shared_ptr<proto::Link>& link, const std::atomic<bool>& stop,
                      Lines& lines, bool mic_tone) {
  lines.print("Microphone: on");
  return std::thread([link, &stop, &lines, mic_tone] {
    auto recorded = sound::record_mic(
        stop,
        [&link](std::span<const std::uint8_t> packet) {
          link->send(proto::PacketKind::MicChunk, packet);
        },
        lines, mic_tone);
    if (!recorded) {
      lines.err("[mic] cannot record the microphone: " + recorded.error());
      lines.status(proto::StatusLine("mic").word("error"));
    }
  });
}

std::unique_ptr<PadSource> open_pads() {
  if (auto sdl_pads = SdlPads::open()) return std::move(sdl_pads).value();
  return std::make_unique<NoPads>();
}

ReceiveConfig receive_config(const Options& options, const Admission& admitted, bool clipboard_on,
                             bool debug) {
  ReceiveConfig config;
  config.width = admitted.width;
  config.height = admitted.height;
  config.fps = admitted.fps;
  config.audio_on = !options.no_audio;
  config.rumble_on = !options.no_rumble;
  config.clipboard_on = clipboard_on;
  config.debug = debug;
  return config;
}

PadOptions pad_options(const Options& options, const Reached& reached) {
  PadOptions pad_options;
  pad_options.quit_hold =
      std::chrono::milliseconds(options.quit_hold != 0 ? options.quit_hold : 1000);
  if (options.quit_mask != 0) pad_options.quit_mask = options.quit_mask;
  pad_options.forward = forward_pads(reached.target, reached.via_invite, local_ips(), options);
  pad_options.swap_ab = options.swap_ab;
  pad_options.swap_xy = options.swap_xy;
  return pad_options;
}

// A session with the admitted host: set up what the receive thread drives, run the receive,
// input and pad threads until the window closes, then say goodbye. The receive thread's error,
// other than the host's goodbye, is the session's.
class Session {
 public:
  Session(const proto::Socket& socket, const Options& options, const Reached& reached,
          const Wanted& wanted, const Admission& admitted, Switches& switches,
          std::shared_ptr<Lines> lines)
      : socket_(socket),
        options_(options),
        reached_(reached),
        wanted_(wanted),
        admitted_(admitted),
        switches_(switches),
        shared_lines_(std::move(lines)),
        lines_(*shared_lines_) {}

  // `present` keeps the player admitted until the session's own messages flow; it ends here.
  Status play(Ending& ending, std::optional<KeepAdmitted>& present);

 private:
  Status open_window();
  void start_extras();
  void make_receiver();
  void run_threads(Ending& ending);
  void goodbye();

  const proto::Socket& socket_;
  const Options& options_;
  const Reached& reached_;
  const Wanted& wanted_;
  const Admission& admitted_;
  Switches& switches_;
  std::shared_ptr<Lines> shared_lines_;
  Lines& lines_;

  std::shared_ptr<proto::Link> link_;
  std::shared_ptr<Channel<proto::InputEvent>> input_events_ =
      std::make_shared<Channel<proto::InputEvent>>();
  video::Mailbox mailbox_;
  std::unique_ptr<window::Window> window_;
  WindowPort* window_port_ = nullptr;
  std::atomic<bool> stop_{false};
  bool clipboard_on_ = false;
  std::thread mic_;
  std::unique_ptr<PadSource> pads_;
  std::optional<LinkSender> sender_;
  std::optional<video::Video> video_;
  SpeakerPort speakers_;
  DesktopClipboardPort clipboard_;
  std::optional<Receiver> receiver_;
  std::optional<std::string> session_error_;
  std::thread receive_;
  std::thread input_thread_;
  std::optional<PadLoop> pad_passes_;
  std::thread pad_thread_;
  std::optional<After> timed_close_;
};

Status Session::play(Ending& ending, std::optional<KeepAdmitted>& present) {
  auto made =
      proto::Link::make(socket_, reached_.target, admitted_.session_key, proto::Role::Player);
  if (!made) return made.take_error();
  link_ = std::move(made).value();
  announce_connected(admitted_, wanted_, lines_);
  if (auto opened = open_window(); !opened) return opened;
  start_extras();
  make_receiver();
  present.reset();
  run_threads(ending);
  goodbye();
  if (session_error_) return fail(*session_error_);
  return {};
}

Status Session::open_window() {
  const window::WindowOptions options = window_options(options_, admitted_, switches_.test_keys);
  print_hotkeys(options, lines_);
  auto created = window::Window::create(input_events_, options, mailbox_, &lines_);
  if (!created) return created.take_error();
  window_ = std::move(created).value();
  window_port_ = &window_->port();
  return {};
}

// Copied text and the microphone only where the host is trusted with them.
void Session::start_extras() {
  const bool route_allows = !reached_.via_invite || options_.trusted;
  clipboard_on_ = route_allows && !options_.no_clipboard && !options_.view_only;
  if (clipboard_on_) send_copied_text(link_, shared_lines_);
  if (options_.mic && route_allows && !options_.view_only) {
    mic_ = start_mic(link_, stop_, lines_, switches_.mic_tone);
  }
}

void Session::make_receiver() {
  std::optional<RateControl> rate;
  if (!options_.fixed_bitrate) rate.emplace(wanted_.mbps, system_clock().now());
  pads_ = open_pads();
  sender_.emplace(link_);
  video_.emplace(mailbox_, admitted_.width, admitted_.height, admitted_.fps);
  receiver_.emplace(
      ReceivePorts{*sender_, *video_, *window_port_, speakers_, *pads_, clipboard_, lines_},
      receive_config(options_, admitted_, clipboard_on_, switches_.debug), std::move(rate),
      std::move(switches_.drop), system_clock(), proto::now_us);
}

// The receive, input and pad threads, until the window closes.
void Session::run_threads(Ending& ending) {
  receive_ = std::thread([this] {
    auto ended = receive_loop(socket_, *link_, *receiver_, stop_);
    if (!ended) {
      if (ended.error() == kHostEnded) {
        lines_.err("NYRO: " + ended.error());
      } else {
        session_error_ = ended.error();
      }
    }
    window_port_->close();
  });
  input_thread_ = std::thread(
      [input_events = input_events_, &sender = *sender_, view_only = options_.view_only] {
        input_loop(*input_events, sender, view_only);
      });
  pad_passes_.emplace(*pads_, *sender_, system_clock(), proto::now_us,
                      pad_options(options_, reached_),
                      [window_port = window_port_] { window_port->close(); });
  pad_thread_ = std::thread([this] { pad_loop(*pad_passes_, stop_); });
  if (options_.exit_after != 0) {
    timed_close_.emplace(std::chrono::seconds(options_.exit_after),
                         [window_port = window_port_] { window_port->close(); });
  }
  ending.attach(*window_port_);

  window_->pump();
  ending.window_closing();
}

void Session::goodbye() {
  stop_.store(true);
  for (int i = 0; i < 3; ++i) link_->send(proto::PacketKind::Bye, {});
  receive_.join();
  timed_close_.reset();
  input_events_->close();
  input_thread_.join();
  pad_thread_.join();
  if (mic_.joinable()) mic_.join();
  for (int i = 0; i < kPadSlots; ++i) pads_->vibrate(i, 0, 0);
}

}  // namespace

Status run(Options options, const InviteReader& invites) {
  // Shared with the clipboard watcher, which lives as long as the process.
  const auto shared_lines = std::make_shared<StandardLines>();
  Lines& lines = *shared_lines;
  // This role's entry: the environment switches are read here, once.
  Switches switches = read_switches();

  // A stop signal or the --exit-after time ends the player wherever it is: before admission at
  // once, in a session by closing the window. The signals are taken from SDL as well, which would
  // only queue them for a window that may not exist yet.
  Ending ending([] {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  });
  auto stop_signals = StopSignals::start([&ending](int) { ending.request(); });
  if (!stop_signals) lines.err("[player] " + stop_signals.error());
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::optional<After> handshake_time;
  if (options.exit_after != 0) {
    handshake_time.emplace(std::chrono::seconds(options.exit_after),
                           [&ending] { ending.request(); });
  }

  // Nothing leaves for the host unless the picture has somewhere to be shown.
  if (Status display = window::open_display(); !display) return display;

  auto opened = proto::make_socket(0);
  if (!opened) return fail("cannot open a UDP socket: " + opened.error());
  proto::Socket socket = std::move(opened).value();

  auto reached = reach_host(socket, options, invites, lines);
  if (!reached) return reached.take_error();
  const Wanted wanted = what_to_ask(options, reached->via_invite, lines);

  const HelloInput input = hello_input(options, *reached, wanted, switches.name);
  std::optional<KeepAdmitted> present;
  auto admitted = pair_with_host(socket, input, ending, handshake_time, present, lines);
  if (!admitted) return admitted.take_error();

  Session session(socket, options, *reached, wanted, *admitted, switches, shared_lines);
  return session.play(ending, present);
}

}  // namespace nyro::client
