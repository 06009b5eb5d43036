// The control centre's own desktop window (GTK): one window drawn from the controller's state
// JSON, refreshed every 250 ms and whenever another thread asks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ui/native/act.h"
#include "ui/native/app.h"
#include "ui/native/controller.h"
#include "ui/native/pad.h"
#include "ui/native/texts.h"

namespace nyro::ui::native {

struct WindowOptions {
  // The page whose logo the window draws; the embedded page when empty.
  std::string_view page;
  // The texts; the process-wide table (from the embedded page) when null.
  const Texts* texts = nullptr;
  // What a click on a drawn action does; nothing when empty.
  std::function<void(const Act&)> on_act;
  // The view and settings tab the window starts with.
  std::uint8_t view = 0;
  unsigned tab = 0;
  // Called after an edit box saved a setting (with the setting's key); nothing when empty.
  std::function<void(std::string_view key)> after_setting;
  // The game controller; the system's when null.
  std::unique_ptr<Pad> pad;
  // Tests: called after each frame's edit boxes were placed, with the frame's record, the scale
  // from its units to widget pixels, and whether the window now shows that frame as drawn
  // (placing the boxes changed no widget, so no further frame follows from it).
  std::function<void(const App&, float scale, bool settled)> after_frame;
  // Closing only hides the window, whatever the controller says.
  bool stay = false;
  // Tests find what to click by the hits' rectangles: when set, every frame's hits (and the open
  // popup's entries) are written to this file in window pixels, one a line.
  std::string hit_dump;
};

// Runs the window on the calling thread until it is closed (or told to quit). Returns an error
// text when no window can be made (no display): the caller then falls back to a browser.
Status run(std::shared_ptr<Controller> controller, WindowOptions options = {});

// The window's thread, while it runs (nothing or empty otherwise): the edit boxes.
// The text of a box as typed.
std::string field_text(Field field);
// Empties a box.
void clear_field(Field field);
// Gives the keyboard focus to a box shown in the current frame.
void focus_field(Field field);
// Saves a settings box when its text changed (see commit_body), then repaints.
void commit_field(Field field);
// The window's thread, while the window runs: its record (for the actions); null otherwise.
App* window_app();

// Any thread: asks the window to take a fresh state and repaint.
void refresh_soon();
// Any thread: replaces the window's notice line, then does what refresh_soon does.
void note(std::string text, bool is_error);

}  // namespace nyro::ui::native
