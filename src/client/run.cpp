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

Result<proto::SocketAddress> find_by_discovery(const proto::Socket& socket,
                                               std::optional<std::uint64_t>& host_id,
                                               Lines& lines) {
  lines.print("Searching the network for an NYRO host...");
  auto hosts = discover(socket);
  auto chosen = choose_host(
      hosts, [](const std::string& q) { return prompt(q).value_or(""); }, lines);
  if (!chosen) return chosen.take_error();
  host_id = chosen->host_id;
  return chosen->address;
}

}  // namespace

Status run(Options options, const InviteReader& invites) {
  StandardLines lines;
  // This role's entry: the environment switches are read here, once.
  const bool debug = std::getenv("NYRO_DEBUG") != nullptr;
  const bool test_keys = std::getenv("NYRO_TEST_KEYS") != nullptr;
  const bool mic_tone = std::getenv("NYRO_MIC_TONE") != nullptr;
  const char* drop_text = std::getenv("NYRO_DROP");
  std::optional<TestDrop> drop = drop_text ? TestDrop::parse(drop_text) : std::nullopt;
  const std::string name =
      device_name(settings::Settings::load(), std::getenv("COMPUTERNAME"));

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

  auto opened = proto::make_socket(0);
  if (!opened) return fail("cannot open a UDP socket: " + opened.error());
  proto::Socket socket = std::move(opened).value();

  // The target.
  std::optional<std::uint64_t> host_id;
  bool via_invite = false;
  proto::SocketAddress target;
  std::shared_ptr<void> route_keeper;  // an invite's route, open until the session is over
  if (!options.target) {
    auto found = find_by_discovery(socket, host_id, lines);
    if (!found) return found.take_error();
    target = *found;
  } else if (auto invite = invites ? invites(*options.target) : std::nullopt) {
    via_invite = true;
    lines.status(proto::StatusLine("linking"));
    if (invite->c) {
      options.pair_key = wire::session_pair_key(*invite->c);
    } else {
      options.invite_key = invite->key;
    }
    auto route = invite->open();
    if (!route) return route.take_error();
    target = route->address;
    route_keeper = std::move(route->keeper);
  } else if (!invites && looks_like_invite(*options.target)) {
    lines.status(proto::StatusLine("linking"));
    return fail("invite links are not available in this build");
  } else {
    auto resolved = resolve_target(*options.target);
    if (!resolved) return resolved.take_error();
    target = *resolved;
  }

  // What to ask for.
  const Screen screen = primary_screen();
  bool hevc = false, full_color = false;
  if (!options.h264 && hevc_decoder_present()) {
    hevc = true;
    full_color = options.full_color && video::full_chroma_supported();
  }
  if (options.full_color && !full_color) {
    lines.print("This device cannot show full colour 4:4:4; using normal colour.");
  }
  const Wanted wanted = wanted_stream(options, screen, hevc, full_color, via_invite);

  HelloInput input;
  input.target = target;
  input.host_id = host_id;
  input.wanted = wanted;
  input.token = proto::client_token();
  input.client_nonce = crypto::random_array<16>();
  input.name = name;
  input.pin = options.pin;
  input.no_prompt = options.no_prompt;
  input.account_key = options.pair_key;
  input.invite_key = options.invite_key;

  auto hosts_file = proto::load_key_file(kHostsFile);
  for (const auto& line : proto::SkippedLineNotes().fresh(kHostsFile, hosts_file.skipped)) {
    lines.err("[player] " + line);
  }
  proto::KeyMap keys = std::move(hosts_file.keys);
  HelloPorts hello_ports{lines, prompt, keys, system_clock()};
  auto admitted = hello_loop(socket, input, hello_ports);
  if (!admitted) return admitted.take_error();
  ending.admitted();
  handshake_time.reset();
  if (admitted->origin != KeyOrigin::account) {
    if (auto saved = proto::save_keys(kHostsFile, keys); !saved) {
      lines.err("[player] cannot save the host's key: " + saved.error());
    }
  }

  auto made = proto::Link::make(socket, target, admitted->session_key, proto::Role::Player);
  if (!made) return made.take_error();
  std::shared_ptr<proto::Link> link = std::move(made).value();

  lines.print("Connected (encrypted): " + std::to_string(admitted->width) + "x" +
              std::to_string(admitted->height) + " @ " + std::to_string(admitted->fps) + " fps, " +
              std::to_string(wanted.mbps) + " Mbps");
  lines.status(proto::StatusLine("connected")
                   .field("w", admitted->width)
                   .field("h", admitted->height)
                   .field("fps", admitted->fps)
                   .field("mbps", wanted.mbps));

  auto input_events = std::make_shared<Channel<proto::InputEvent>>();
  window::WindowOptions window_options;
  window_options.stream_width = admitted->width;
  window_options.stream_height = admitted->height;
  window_options.fullscreen = options.fullscreen;
  window_options.quit_letter = options.key_quit != 0 ? options.key_quit : 'Q';
  window_options.full_letter = options.key_full != 0 ? options.key_full : 'F';
  window_options.mouse_letter = options.key_mouse != 0 ? options.key_mouse : 'M';
  window_options.overlay = options.overlay;
  window_options.test_keys = test_keys;
  window_options.capture_keys =
      (!options.no_capture_keys && !options.view_only) || window_options.test_keys;
  lines.print(std::string("Hotkeys: Ctrl+Alt+Shift + ") +
              static_cast<char>(window_options.quit_letter) + " quit | " +
              static_cast<char>(window_options.full_letter) + " fullscreen | " +
              static_cast<char>(window_options.mouse_letter) + " game-mouse mode");

  video::Mailbox mailbox;
  auto created = window::Window::create(input_events, window_options, mailbox, &lines);
  if (!created) return created.take_error();
  std::unique_ptr<window::Window> window = std::move(created).value();
  WindowPort& window_port = window->port();

  std::atomic<bool> stop{false};
  std::optional<RateControl> rate;
  if (!options.fixed_bitrate) rate.emplace(wanted.mbps, system_clock().now());

  // Copied text and the microphone only where the host is trusted with them.
  const bool route_allows = !via_invite || options.trusted;
  const bool clipboard_on = route_allows && !options.no_clipboard && !options.view_only;
  if (clipboard_on) {
    auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    clip::watch([link, counter] {
      auto text = clip::take_change();
      if (!text) return;
      std::uint32_t id = counter->fetch_add(1) + 1;
      auto payload = clip::encode(id, *text);
      for (int i = 0; i < 3; ++i) link->send(proto::PacketKind::ClipboardText, payload);
      proto::status(
          proto::StatusLine("clip").word("sent").field("id", id).field("bytes", text->size()));
    });
  }
  std::thread mic;
  if (options.mic && route_allows && !options.view_only) {
    lines.print("Microphone: on");
    mic = std::thread([link, &stop, &lines, mic_tone] {
      auto recorded = sound::record_mic(
          stop,
          [&link](std::span<const std::uint8_t> packet) {
            link->send(proto::PacketKind::MicChunk, packet);
          },
          mic_tone);
      if (!recorded) {
        lines.err("[mic] cannot record the microphone: " + recorded.error());
        lines.status(proto::StatusLine("mic").word("error"));
      }
    });
  }

  std::unique_ptr<PadSource> pads;
  if (auto sdl_pads = SdlPads::open()) {
    pads = std::move(sdl_pads).value();
  } else {
    pads = std::make_unique<NoPads>();
  }
  LinkSender sender(link);
  video::Video video(mailbox, admitted->width, admitted->height, admitted->fps);
  SpeakerPort speakers;
  DesktopClipboardPort clipboard;
  ReceiveConfig config;
  config.width = admitted->width;
  config.height = admitted->height;
  config.fps = admitted->fps;
  config.audio_on = !options.no_audio;
  config.rumble_on = !options.no_rumble;
  config.clipboard_on = clipboard_on;
  config.debug = debug;
  Receiver receiver(ReceivePorts{sender, video, window_port, speakers, *pads, clipboard, lines},
                    config, std::move(rate), std::move(drop), system_clock(),
                    proto::now_us);

  // The receive thread: its error, other than the host's goodbye, is the session's.
  std::optional<std::string> session_error;
  std::thread receive([&] {
    auto ended = receive_loop(socket, *link, receiver, stop);
    if (!ended) {
      if (ended.error() == kHostEnded) {
        lines.err("NYRO: " + ended.error());
      } else {
        session_error = ended.error();
      }
    }
    window_port.close();
  });
  std::thread input_thread([input_events, &sender, view_only = options.view_only] {
    input_loop(*input_events, sender, view_only);
  });
  PadOptions pad_options;
  pad_options.quit_hold =
      std::chrono::milliseconds(options.quit_hold != 0 ? options.quit_hold : 1000);
  if (options.quit_mask != 0) pad_options.quit_mask = options.quit_mask;
  pad_options.forward = forward_pads(target, via_invite, local_ips(), options);
  pad_options.swap_ab = options.swap_ab;
  pad_options.swap_xy = options.swap_xy;
  PadLoop pad_passes(*pads, sender, system_clock(), proto::now_us, pad_options,
                     [&window_port] { window_port.close(); });
  std::thread pad_thread([&pad_passes, &stop] { pad_loop(pad_passes, stop); });
  std::optional<After> timed_close;
  if (options.exit_after != 0) {
    timed_close.emplace(std::chrono::seconds(options.exit_after),
                        [&window_port] { window_port.close(); });
  }
  ending.attach(window_port);

  window->pump();
  ending.window_closing();

  // The goodbye.
  stop.store(true);
  for (int i = 0; i < 3; ++i) link->send(proto::PacketKind::Bye, {});
  receive.join();
  timed_close.reset();
  input_events->close();
  input_thread.join();
  pad_thread.join();
  if (mic.joinable()) mic.join();
  for (int i = 0; i < kPadSlots; ++i) pads->vibrate(i, 0, 0);
  if (session_error) return fail(*session_error);
  return {};
}

}  // namespace nyro::client
