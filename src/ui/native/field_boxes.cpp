/*
 * Forwards reads, clears and focus requests to the window's FieldBoxes in App::boxes, doing
 * nothing or giving empty text while it is null.
 */
#include "ui/native/field_boxes.h"

#include "ui/native/app.h"

namespace nyro::ui::native {

std::string field_text(App& app, Field field) {
  return app.boxes != nullptr ? app.boxes->text(field) : std::string();
}

void clear_field(App& app, Field field) {
  if (app.boxes != nullptr) app.boxes->clear(field);
}

void focus_field(App& app, Field field) {
  if (app.boxes != nullptr) app.boxes->focus(field);
}

}  // namespace nyro::ui::native
