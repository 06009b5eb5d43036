// The player's window on SDL: shows the pictures the receive thread decodes, turns keyboard and
// mouse into InputEvents for the input sender, captures system keys while it has the focus,
// offers the Ctrl+Alt+Shift hotkeys, wears the host's cursor and draws the statistics overlay.
// It is made and pumped on one thread; the other threads reach it only through `port()`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/receive/cursor_scale.h"
#include "client/receive/receive_ports.h"
#include "client/video/mailbox.h"
#include "core/channel.h"
#include "core/rect.h"
#include "core/result.h"
#include "proto/input_event.h"
#include "proto/line_sink.h"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace nyro::client::window {

class Presenter;
class InputCapture;
class SdlActions;

struct WindowOptions {
  std::uint32_t stream_width = 0, stream_height = 0;
  bool fullscreen = false;
  std::uint8_t quit_letter = 'Q', full_letter = 'F', mouse_letter = 'M';
  bool overlay = false;
  bool capture_keys = true;
  bool test_keys = false;  // NYRO_TEST_KEYS: "@keytest" lines for captured system keys
};

// What the window shares with the other threads of the player.
struct Shared {
  std::atomic<std::uint32_t> client_width{1}, client_height{1};
  std::uint32_t stream_width = 0, stream_height = 0;
  std::uint32_t event_base = 0;  // SDL event numbers of the window's own messages

  std::mutex texts_mu;
  std::string title, overlay_text;

  std::mutex cursor_mu;
  bool cursor_hidden = false;
  std::optional<CursorImage> pending_cursor;
};

// Opens SDL's video on this thread for the window to come; "cannot create window: ..." when
// there is no display to show the picture on (SDL's drivers that draw nowhere count only when
// SDL_VIDEODRIVER names them). The player asks before it calls a host, so that a player with
// nothing to show the stream on never knocks at the PC.
Status open_display();

class Window {
 public:
  // Makes the window titled "NYRO" on this thread and shows it. `lines` (which must outlive
  // the window; none when null) takes the "@keytest" lines. "cannot create window: ..."
  static Result<std::unique_ptr<Window>> create(std::shared_ptr<Channel<proto::InputEvent>> input,
                                                const WindowOptions& options,
                                                video::Mailbox& mailbox, proto::LineSink* lines);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs the window until it closes (quit hotkey, close button or `port().close()`).
  void pump();

  // The window as the receive thread sees it; it stays usable after the window has closed.
  WindowPort& port() { return *port_; }
  std::shared_ptr<Shared> shared() const { return shared_; }

  // The X11 window id (0 elsewhere), for tests and screenshots.
  std::uint64_t native_id() const;
  std::uint64_t presented() const;

  // Called on the window thread for every picture shown, with the time it was put in the mailbox
  // and the time of its present call (for measuring the hand-over).
  using PresentObserver = std::function<void(std::chrono::steady_clock::time_point put,
                                             std::chrono::steady_clock::time_point presented)>;
  void on_present(PresentObserver observer) { observer_ = std::move(observer); }

 private:
  Window() = default;
  friend class SdlActions;

  void handle(const SDL_Event& event);
  void apply_cursor();
  void toggle_fullscreen();
  void set_relative(bool on);
  void take_cursor();
  void take_stats();
  void store_client_size();

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Channel<proto::InputEvent>> input_;
  std::unique_ptr<WindowPort> port_;
  video::Mailbox* mailbox_ = nullptr;
  WindowOptions options_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<SdlActions> actions_;
  std::unique_ptr<InputCapture> capture_;
  SDL_Cursor* cursor_ = nullptr;  // the host's shape, once one came
  SDL_Cursor* arrow_ = nullptr;
  bool cursor_hidden_ = false;
  bool overlay_pending_ = false;
  bool fullscreen_ = false;
  Rect saved_{};  // the window's place before full screen
  bool quit_ = false;
  PresentObserver observer_;
};

}  // namespace nyro::client::window
