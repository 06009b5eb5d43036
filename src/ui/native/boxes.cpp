#include "ui/native/boxes.h"

#include <algorithm>
#include <cstdio>

#include "ui/native/fields.h"
#include "ui/native/popup.h"

namespace nyro::ui::native {
namespace {

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* boxes = static_cast<Boxes*>(data);
  if (auto f = boxes->field_of(widget)) boxes->hooks().focus_in(*f);
  return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* boxes = static_cast<Boxes*>(data);
  if (auto f = boxes->field_of(widget)) boxes->hooks().focus_out(*f);
  return FALSE;
}

// A digits box keeps what it is given of a PIN: digits only (see pin_digits).
void on_insert_digits(GtkEditable* editable, gchar* text, gint length, gint* position,
                      gpointer) {
  const std::string typed = length < 0 ? std::string(text) : std::string(text, length);
  const std::string kept = pin_digits(typed);
  if (kept == typed) return;
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(on_insert_digits), nullptr);
  gtk_editable_insert_text(editable, kept.c_str(), static_cast<gint>(kept.size()), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(on_insert_digits),
                                    nullptr);
  g_signal_stop_emission_by_name(editable, "insert-text");
}

void on_activate(GtkEntry* entry, gpointer data) {
  auto* boxes = static_cast<Boxes*>(data);
  if (auto f = boxes->field_of(GTK_WIDGET(entry))) boxes->hooks().enter(*f);
}

}  // namespace

Boxes::Boxes(GtkWidget* fixed, Hooks hooks) : fixed_(fixed), hooks_(std::move(hooks)) {
  css_ = gtk_css_provider_new();
  for (int i = 0; i < FIELD_COUNT; ++i) {
    const BoxRules& rules = box_rules(static_cast<Field>(i));
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(entry), static_cast<gint>(rules.limit));
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_entry_set_visibility(GTK_ENTRY(entry), rules.password ? FALSE : TRUE);
    if (rules.digits) {
      gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
      gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "PIN");
      g_signal_connect(entry, "insert-text", G_CALLBACK(on_insert_digits), nullptr);
    }
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    gtk_style_context_add_class(style, "nyro-box");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Shown only where a frame places it, never by showing the whole window.
    gtk_widget_set_no_show_all(entry, TRUE);
    gtk_widget_set_size_request(entry, 10, 10);
    gtk_fixed_put(GTK_FIXED(fixed_), entry, 0, 0);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), this);
    boxes_[static_cast<std::size_t>(i)].entry = entry;
  }
}

Boxes::~Boxes() {
  // The widgets belong to the window and go with it; only the handlers that point here go now.
  for (Box& box : boxes_)
    if (box.entry != nullptr) g_signal_handlers_disconnect_by_data(box.entry, this);
  if (css_ != nullptr) g_object_unref(css_);
}

const Boxes::Hooks& Boxes::hooks() const { return hooks_; }

std::optional<Field> Boxes::field_of(GtkWidget* widget) const {
  if (widget == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i].entry == widget) return static_cast<Field>(i);
  return std::nullopt;
}

std::string Boxes::text(Field f) const {
  const char* t = gtk_entry_get_text(GTK_ENTRY(boxes_[index(f)].entry));
  return t != nullptr ? t : "";
}

void Boxes::set_text(Field f, std::string_view text) {
  const std::string copy(text);
  gtk_entry_set_text(GTK_ENTRY(boxes_[index(f)].entry), copy.c_str());
}

void Boxes::focus(Field f) {
  if (boxes_[index(f)].shown) gtk_widget_grab_focus(boxes_[index(f)].entry);
}

std::optional<Field> Boxes::focused() const {
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    if (gtk_widget_is_focus(boxes_[i].entry)) return static_cast<Field>(i);
  return std::nullopt;
}

bool Boxes::restyle(bool light, float scale) {
  if (style_ && style_->first == light && style_->second == scale) return false;
  style_ = std::make_pair(light, scale);
  // The boxes' own colours are those of the drawn frame's inside, so no second frame shows.
  const char* bg = light ? "#e3e5d9" : "#0d0d0d";
  const char* fg = light ? "#15170f" : "#f2f2ea";
  char css[1024];
  std::snprintf(css, sizeof css,
                "entry.nyro-box { background: %s; color: %s; caret-color: %s; border: none;"
                " border-radius: 0; box-shadow: none; outline: none; padding: 0; margin: 0;"
                " min-height: 0; min-width: 0; font-family: \"Noto Sans\", \"Noto Sans Arabic\","
                " \"DejaVu Sans\", sans-serif; font-size: %.2fpx; font-weight: 500; }",
                bg, fg, fg, 15.0 * scale);
  gtk_css_provider_load_from_data(css_, css, -1, nullptr);
  return true;
}

bool Boxes::place(const App& app, float scale, const Json& state) {
  // A new style or direction shows only on the boxes that are shown.
  bool restyled = restyle(s(member(state, "settings"), "theme") == "light", scale);
  bool changed = false;
  if (rtl_ != app.rtl) {
    restyled = true;
    rtl_ = app.rtl;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      const bool ltr = !app.rtl || box_rules(static_cast<Field>(i)).digits;
      gtk_widget_set_direction(boxes_[i].entry, ltr ? GTK_TEXT_DIR_LTR : GTK_TEXT_DIR_RTL);
    }
  }
  const Json& settings = member(state, "settings");
  const std::vector<Field> shown = shown_fields(app);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    Box& box = boxes_[i];
    const Field f = static_cast<Field>(i);
    const bool wanted = std::find(shown.begin(), shown.end(), f) != shown.end();
    if (!wanted) {
      if (box.shown) {
        changed = true;
        box.shown = false;
        gtk_widget_hide(box.entry);
      }
      continue;
    }
    const R& p = app.placement[i];
    // A script whose lines are taller than the box (Arabic) makes the entry taller than asked
    // for: it then grows about the same middle, still inside the drawn frame.
    gint least = 0, natural = 0;
    gtk_widget_get_preferred_height(box.entry, &least, &natural);
    const int h = std::max({1, static_cast<int>(p.h * scale), least});
    const int x = static_cast<int>(p.x * scale);
    const int y = static_cast<int>((p.y + p.h * 0.5f) * scale - static_cast<float>(h) * 0.5f);
    const int w = std::max(1, static_cast<int>(p.w * scale));
    // A box shown again is shown first and then given this frame's place and size: a size
    // asked for while it was hidden does not reach its allocation (it kept the size of the
    // frame it was last shown in, over the buttons beside it).
    const bool again = !box.shown;
    if (again) {
      box.shown = true;
      gtk_widget_show(box.entry);
    }
    if (again || x != box.x || y != box.y || w != box.w || h != box.h) changed = true;
    if (again || x != box.x || y != box.y) gtk_fixed_move(GTK_FIXED(fixed_), box.entry, x, y);
    if (again || w != box.w || h != box.h) {
      gtk_widget_set_size_request(box.entry, w, h);
      gtk_widget_queue_resize(box.entry);
    }
    box.x = x, box.y = y, box.w = w, box.h = h;
    const std::string_view key = box_rules(f).setting;
    if (!key.empty() && !gtk_widget_is_focus(box.entry)) {
      std::string value = s(settings, key);
      if (text(f) != value) {
        set_text(f, value);
        changed = true;
      }
      box.filled = std::move(value);
    }
  }
  if (restyled)
    for (const Box& box : boxes_) changed = changed || box.shown;
  return changed;
}

}  // namespace nyro::ui::native
