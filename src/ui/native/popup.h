// The window's popup menus (the window picker, the choices of a settings row), drawn in the
// window's own canvas below the hit they opened from. While one is open it takes every click:
// a click on an entry chooses it, any other click closes it, and the hits beneath stay dead.
// Keys and the pad work it through move, choose and close.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/native/app.h"

namespace nyro::ui::native {

struct Popup {
  std::vector<std::string> labels;
  std::optional<std::size_t> current;  // the entry marked as the present value
  R anchor;                            // the hit it opened from, as drawn
  std::size_t lit = 0;                 // the entry under the pointer or the keys
  std::function<void(std::size_t)> chosen;
  std::vector<R> items;  // each entry as drawn in the last frame
  R frame;               // the whole popup as drawn in the last frame
};

// Opens a popup below anchor (a hit's rectangle as drawn); chosen runs with the entry's index
// when one is chosen, and never when the popup is closed without a choice.
void open_popup(App& app, std::vector<std::string> labels, std::optional<std::size_t> current,
                R anchor, std::function<void(std::size_t)> chosen);
bool popup_open(const App& app);
// The rectangle, as drawn, of the first hit whose action is act (the focused hit first); a
// small rectangle at the window's centre when none is drawn.
R anchor_of(const App& app, const Act& act);

// Draws the open popup over the frame and records its entries' rectangles (during a frame).
void draw_popup(App& app);

// The edit boxes the frame placed that show: all of them but those an open popup lies over
// (a box is a widget above the drawing and would cover the popup's entries).
std::vector<Field> shown_fields(const App& app);

// A click at (x, y) in device-independent pixels: with a popup open, chooses the entry there or
// closes the popup, and returns true (the click is spent); false when no popup is open.
bool popup_click(App& app, float x, float y);
// The pointer at (x, y): lights the entry there; true when a popup is open.
bool popup_hover(App& app, float x, float y);
// Keys and pad: move the lit entry by delta (wrapping), choose the lit entry, close.
void popup_move(App& app, int delta);
void popup_choose(App& app);
void popup_close(App& app);

}  // namespace nyro::ui::native
