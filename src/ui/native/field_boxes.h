// The edit boxes as actions reach them: their texts are read at the moment of an action, and an
// action may empty a box or give it the keyboard focus. The window fills App::boxes with the
// boxes it owns; without boxes every box reads as empty.
#pragma once

#include <string>
#include <string_view>

#include "ui/native/act.h"

namespace nyro::ui::native {

class App;

class FieldBoxes {
 public:
  virtual ~FieldBoxes() = default;
  virtual std::string text(Field field) = 0;
  virtual void clear(Field field) = 0;
  virtual void focus(Field field) = 0;
};

// The box's text as typed; empty when the window has no boxes.
std::string field_text(App& app, Field field);
// Empties the box.
void clear_field(App& app, Field field);
// Gives the box the keyboard focus.
void focus_field(App& app, Field field);

}  // namespace nyro::ui::native
