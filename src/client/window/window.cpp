/*
 * Runs the player's SDL window on the thread that creates and pumps it. Other threads reach it
 * only through SharedPort, which writes into the Shared block under its mutexes and then posts one
 * of the window's own registered SDL events. The pump then picks each event up in handle. Pictures
 * arrive the same way, through the mailbox's arrival callback. Keyboard, mouse and focus events go
 * to InputCapture, which calls back through SdlActions to quit, switch full screen or change mouse
 * mode. create must succeed before pump, and the destructor detaches the mailbox before tearing
 * SDL down.
 */
#include "client/window/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "client/window/input_capture.h"
#include "client/window/picture_area.h"
#include "client/window/presenter.h"

namespace nyro::client::window {

namespace {

// Offsets within the block of event numbers SDL registered for the window; kMessages is the size
// of that block, not a message.
enum Message : std::uint32_t { kPicture = 0, kStats = 1, kCursor = 2, kClose = 3, kMessages = 4 };

// The event number is the block's base plus the offset: with a base of 32768, kCursor posts type
// 32770, and handle subtracts the base again to find the message.
void post(std::uint32_t base, Message message) {
  SDL_Event event{};
  event.type = base + message;
  SDL_PushEvent(&event);  // fails only when the window is gone: nothing to tell then
}

// The window as the receive thread sees it.
class SharedPort final : public WindowPort {
 public:
  // Shares ownership of the block with the window, so the strings, mutexes and atomics written
  // here stay valid as long as this port exists.
  explicit SharedPort(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::pair<std::uint32_t, std::uint32_t> client_size() override {
    // Read without a lock; the window thread stores these in store_client_size, and they stay 1 by
    // 1 until its first store.
    return {shared_->client_width.load(), shared_->client_height.load()};
  }
  void show_stats(const std::string& overlay, const std::string& title) override {
    {
      std::lock_guard lock(shared_->texts_mu);
      shared_->overlay_text = overlay;
      shared_->title = title;
    }
    // Posted only after both strings are written, so take_stats reads this call's texts or a later
    // call's.
    post(shared_->event_base, kStats);
  }
  void show_cursor(bool hidden, std::optional<CursorImage> image) override {
    {
      std::lock_guard lock(shared_->cursor_mu);
      shared_->cursor_hidden = hidden;
      // A call without an image leaves an earlier image that take_cursor has not yet taken in
      // place, so hiding or showing never drops a shape.
      if (image) shared_->pending_cursor = std::move(image);
    }
    post(shared_->event_base, kCursor);
  }
  // Only posts; quit_ is set on the window thread when handle sees kClose.
  void close() override { post(shared_->event_base, kClose); }

 private:
  std::shared_ptr<Shared> shared_;
};

// A cursor from a BGRA image: colours premultiplied by alpha, as X cursors take them.
SDL_Cursor* make_cursor(const CursorImage& image) {
  // The X server refuses a cursor picture too large for it, and that refusal ends the program.
  if (image.width == 0 || image.height == 0 || image.width > kMaxCursorSide ||
      image.height > kMaxCursorSide ||
      image.bgra.size() < std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  // Copies exactly width*height*4 bytes, so trailing bytes are ignored and the caller's image
  // stays unpremultiplied.
  std::vector<std::uint8_t> pixels(
      image.bgra.begin(), image.bgra.begin() + std::size_t{image.width} * image.height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    // Each colour byte is scaled by alpha over 255: a colour of 200 with alpha 128 becomes
    // 200*128/255 = 100.
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * a / 255);
  }
  // The surface only wraps `pixels` with a pitch of width*4 (rows tightly packed); the ARGB8888
  // word has B, G, R, A as its bytes on a little-endian machine, the order of the input.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 32,
      static_cast<int>(image.width * 4), SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return nullptr;
  // SDL refuses a hot spot outside the image, which would keep the old shape: hold it inside.
  const auto hot_x = static_cast<int>(std::min(image.hot_x, image.width - 1));
  // A hot spot of 40 on a 32-pixel-wide image becomes 31.
  const auto hot_y = static_cast<int>(std::min(image.hot_y, image.height - 1));
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
  SDL_FreeSurface(surface);
  return cursor;
}

// SDL drivers that draw into memory or nowhere. SDL falls back to them when it reaches no display,
// and a player window there would take the stream while showing it to nobody, so one is used
// only when SDL_VIDEODRIVER names it alone.
bool shows_nothing(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

}  // namespace

Status open_display() {
  // Keeps SDL from installing its own SIGINT and SIGTERM handlers, which would turn those signals
  // into SDL_QUIT events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return fail(std::string("cannot create window: ") + SDL_GetError());
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // the environment's, unless set here
  // A no-display driver passes only when the hint names exactly it: SDL_VIDEODRIVER=dummy is
  // accepted, but an unset variable that SDL filled in with dummy is refused.
  if (driver != nullptr && shows_nothing(driver) &&
      (asked == nullptr || std::string_view(asked) != driver)) {
    // Shut again so a refused display leaves no video subsystem open.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail(
        "cannot create window: no display to show the picture on (no X11 or Wayland "
        "display could be opened)");
  }
  return {};
}

// The InputCapture's way back into the window; friendship lets quit set quit_ directly, ending
// pump's loop after the current event.
class SdlActions final : public WindowActions {
 public:
  explicit SdlActions(Window& window) : window_(window) {}
  void quit() override { window_.quit_ = true; }
  void toggle_fullscreen() override { window_.toggle_fullscreen(); }
  void set_relative(bool on) override { window_.set_relative(on); }

 private:
  Window& window_;
};

Result<std::unique_ptr<Window>> Window::create(std::shared_ptr<Channel<proto::InputEvent>> input,
                                               const WindowOptions& options,
                                               video::Mailbox& mailbox, proto::LineSink* lines) {
  // Set before video starts so they hold for this window: a full-screen window stays up when the
  // focus leaves, and a click that focuses the window still reaches the capture.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (Status display = open_display(); !display) return display.take_error();
  // The constructor is private, so make_unique cannot call it.
  std::unique_ptr<Window> w(new Window());
  w->input_ = std::move(input);
  w->options_ = options;
  w->mailbox_ = &mailbox;
  w->shared_ = std::make_shared<Shared>();
  w->shared_->stream_width = options.stream_width;
  w->shared_->stream_height = options.stream_height;
  w->overlay_pending_ = options.overlay;

  // Reserves kMessages consecutive event numbers; SDL returns all ones when it has none left.
  const Uint32 base = SDL_RegisterEvents(kMessages);
  if (base == static_cast<Uint32>(-1)) return fail("cannot create window: no room for events");
  w->shared_->event_base = base;
  w->port_ = std::make_unique<SharedPort>(w->shared_);

  SDL_DisplayMode screen{};
  if (SDL_GetDesktopDisplayMode(0, &screen) != 0) screen.w = screen.h = 0;
  auto [cw, ch] = first_client_size(options.stream_width, options.stream_height,
                                    static_cast<std::uint32_t>(std::max(screen.w, 0)),
                                    static_cast<std::uint32_t>(std::max(screen.h, 0)));
  // Made hidden and shown only at the end, once presenter, capture, cursor and full screen are in
  // place.
  w->window_ = SDL_CreateWindow("NYRO", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                static_cast<int>(cw), static_cast<int>(ch),
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!w->window_) return fail(std::string("cannot create window: ") + SDL_GetError());
  auto presenter = Presenter::create(w->window_, options.stream_width, options.stream_height);
  if (!presenter) return presenter.context("cannot create window");
  w->presenter_ = std::move(*presenter);

  w->actions_ = std::make_unique<SdlActions>(*w);
  CaptureSettings settings;
  settings.quit_letter = options.quit_letter;
  settings.full_letter = options.full_letter;
  settings.mouse_letter = options.mouse_letter;
  settings.capture_keys = options.capture_keys;
  settings.test_keys = options.test_keys;
  // A raw pointer is captured; capture_ is declared after input_, so it is destroyed first and
  // never outlives the channel.
  Channel<proto::InputEvent>* channel = w->input_.get();
  w->capture_ = std::make_unique<InputCapture>(
      [channel](const proto::InputEvent& e) {
        if (channel) (void)channel->send(e);  // the input sender gone: nothing to do
      },
      *w->actions_, settings, lines);

  w->arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  // Picture hand-over: the first picture in an empty mailbox wakes the window.
  mailbox.on_arrival([base] { post(base, kPicture); });
  // A duplicate post is harmless: handle finds no picture in the mailbox and does nothing.
  post(base, kPicture);  // for a picture that came before the window
  // System keys (Alt+Tab, the Windows key...) go to the host while the window has the focus.
  if (options.capture_keys) SDL_SetWindowKeyboardGrab(w->window_, SDL_TRUE);
  if (options.fullscreen) w->toggle_fullscreen();
  // Keys go to the host as keys: no input method composes text out of them.
  SDL_StopTextInput();
  SDL_ShowWindow(w->window_);
  SDL_RaiseWindow(w->window_);
  // Until this first store, the shared size stays 1 by 1.
  w->store_client_size();
  return w;
}

Window::~Window() {
  // The callback is cleared first so the receive thread stops posting for a window being
  // destroyed; the presenter goes before the SDL window it draws into.
  if (mailbox_) mailbox_->on_arrival({});
  presenter_.reset();
  if (cursor_) SDL_FreeCursor(cursor_);
  if (arrow_) SDL_FreeCursor(arrow_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::uint64_t Window::presented() const { return presenter_->presented(); }

void Window::pump() {
  while (!quit_) {
    SDL_Event event;
    // SDL_WaitEvent returns 0 on error, which ends the loop just as quitting does.
    if (SDL_WaitEvent(&event) == 0) break;
    handle(event);
  }
  // The window goes and takes the focus with it: the host lets go of every key still held (the
  // modifiers of the quit hotkey among them) and game-mouse mode ends.
  capture_->focus_changed(false);
  SDL_HideWindow(window_);
}

void Window::store_client_size() {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  // A minimised window keeps the size it had.
  if (w > 0 && h > 0) {
    shared_->client_width.store(static_cast<std::uint32_t>(w));
    shared_->client_height.store(static_cast<std::uint32_t>(h));
  }
}

void Window::handle(const SDL_Event& event) {
  const std::uint32_t base = shared_->event_base;
  // The window's own messages are recognised by range before any SDL event type is considered.
  if (event.type >= base && event.type < base + kMessages) {
    switch (event.type - base) {
      case kPicture: {
        auto delivery = mailbox_->take();
        // The mailbox may already be empty, for instance after the extra post made in create.
        if (!delivery.picture) break;
        if (auto shown = presenter_->show(std::move(delivery.picture)); !shown) {
          std::fprintf(stderr, "[video] %s\n", shown.error().c_str());
        } else if (observer_) {
          observer_(delivery.put_at, presenter_->last_present_call());
        }
        break;
      }
      case kStats:
        take_stats();
        break;
      case kCursor:
        take_cursor();
        break;
      case kClose:
        quit_ = true;
        break;
    }
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          quit_ = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // The size is stored before the redraw, so mouse motion after a resize maps through the
          // new picture area.
          store_client_size();
          (void)presenter_->redraw();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          (void)presenter_->redraw();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          capture_->focus_changed(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          capture_->focus_changed(false);
          break;
        case SDL_WINDOWEVENT_ENTER:
          // Reapplied on entry, so the shape and visibility chosen by take_cursor and set_relative
          // hold inside the window.
          apply_cursor();
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const Uint16 mod = event.key.keysym.mod;
      capture_->key(
          event.key.keysym.scancode, event.key.keysym.sym, event.type == SDL_KEYDOWN,
          event.key.repeat != 0,
          Modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0});
      break;
    }
    case SDL_MOUSEMOTION:
      if (capture_->relative()) {
        // In relative mode only the deltas count; otherwise the position is mapped through the
        // stream's picture area inside the current client size.
        capture_->relative_motion(event.motion.xrel, event.motion.yrel);
      } else {
        capture_->motion(event.motion.x, event.motion.y,
                         picture_area(shared_->stream_width, shared_->stream_height,
                                      shared_->client_width.load(), shared_->client_height.load()));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      capture_->button(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL: {
      float x = event.wheel.preciseX, y = event.wheel.preciseY;
      // With a flipped wheel SDL reports the amounts reversed, so both axes are negated to give
      // the host the physical direction.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        x = -x;
        y = -y;
      }
      capture_->wheel(x, y);
      break;
    }
    default:
      break;
  }
}

// Copies the texts under the lock and makes the SDL and presenter calls after it is released, so
// the receive thread is never held up by drawing.
void Window::take_stats() {
  std::string title, overlay;
  {
    std::lock_guard lock(shared_->texts_mu);
    title = shared_->title;
    overlay = shared_->overlay_text;
  }
  SDL_SetWindowTitle(window_, title.c_str());
  if (overlay_pending_) {
    // The overlay is enabled lazily, at the first stats message, when the options asked for one.
    overlay_pending_ = false;
    presenter_->enable_overlay();
  }
  presenter_->set_overlay_text(overlay);
  (void)presenter_->redraw();
}

void Window::take_cursor() {
  std::optional<CursorImage> image;
  {
    std::lock_guard lock(shared_->cursor_mu);
    cursor_hidden_ = shared_->cursor_hidden;
    // Moved out and reset, so each image is turned into a cursor only once.
    image = std::move(shared_->pending_cursor);
    shared_->pending_cursor.reset();
  }
  if (image) {
    // If the image cannot become a cursor, the previous shape stays.
    if (SDL_Cursor* made = make_cursor(*image)) {
      SDL_Cursor* old = cursor_;
      cursor_ = made;
      SDL_SetCursor(cursor_);
      // The old cursor is freed only after the new one is set, so SDL never has a freed cursor
      // active.
      if (old) SDL_FreeCursor(old);
    }
  }
  apply_cursor();
}

void Window::apply_cursor() {
  // Relative mode and a cursor hidden by the host both hide the pointer; otherwise the host's
  // shape is shown, or the arrow until one arrives.
  if (capture_->relative() || cursor_hidden_) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_SetCursor(cursor_ ? cursor_ : arrow_);
  SDL_ShowCursor(SDL_ENABLE);
}

void Window::set_relative(bool on) {
  SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
  // Visibility is redone because apply_cursor depends on relative mode.
  apply_cursor();
}

void Window::toggle_fullscreen() {
  if (!fullscreen_) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    // Kept as edges: a window at 100,50 sized 1280 by 720 is saved as Rect{100, 50, 1380, 770}.
    saved_ = Rect{x, y, x + w, y + h};
    fullscreen_ = true;
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    fullscreen_ = false;
    SDL_SetWindowFullscreen(window_, 0);
    // Size and position are restored only after leaving full screen.
    SDL_SetWindowSize(window_, saved_.width(), saved_.height());
    SDL_SetWindowPosition(window_, saved_.left, saved_.top);
  }
}

}  // namespace nyro::client::window
