// The 13 edit boxes as real text-entry widgets over the drawn window. Screens only record where
// a box goes in a frame; after the frame is drawn the boxes are moved there and shown, and the
// others hidden.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/native/app.h"

namespace nyro::ui::native {

class Boxes {
 public:
  struct Hooks {
    std::function<void(Field)> focus_in;   // a box took the keyboard focus
    std::function<void(Field)> focus_out;  // a box lost it (leaving the box saves it)
    std::function<void(Field)> enter;      // Enter in a box
  };
  // Makes the boxes, hidden, inside `fixed` (a layer over the drawing).
  Boxes(GtkWidget* fixed, Hooks hooks);
  ~Boxes();
  Boxes(const Boxes&) = delete;
  Boxes& operator=(const Boxes&) = delete;

  // After a frame: moves and shows the boxes the frame placed, hides the others. A settings
  // box that does not have the focus shows the setting's current value from `state`. Returns
  // whether any box was moved, resized, shown, hidden or refilled.
  bool place(const App& app, float scale, const Json& state);

  // The box of a widget, if it is one.
  std::optional<Field> field_of(GtkWidget* widget) const;
  std::string text(Field f) const;
  void set_text(Field f, std::string_view text);
  // What the box was last filled with (or saved as); leaving it unchanged saves nothing.
  const std::string& filled(Field f) const { return boxes_[index(f)].filled; }
  void set_filled(Field f, std::string text) { boxes_[index(f)].filled = std::move(text); }
  // Gives the keyboard focus to the box when it is shown.
  void focus(Field f);
  bool shown(Field f) const { return boxes_[index(f)].shown; }
  // The box that is its window's focus widget, if any.
  std::optional<Field> focused() const;
  const Hooks& hooks() const;

 private:
  static std::size_t index(Field f) { return static_cast<std::size_t>(f); }
  // Returns whether the style changed.
  bool restyle(bool light, float scale);

  struct Box {
    GtkWidget* entry = nullptr;
    int x = -1, y = -1, w = -1, h = -1;  // placement in widget pixels
    bool shown = false;
    std::string filled;
  };
  GtkWidget* fixed_;
  Hooks hooks_;
  std::array<Box, FIELD_COUNT> boxes_{};
  GtkCssProvider* css_ = nullptr;
  std::optional<std::pair<bool, float>> style_;  // (light, scale) of the current style
  std::optional<bool> rtl_;
};

}  // namespace nyro::ui::native
