#include "ui/native/window.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ui/native/boxes.h"
#include "ui/native/field_boxes.h"
#include "ui/native/fields.h"
#include "ui/native/nav.h"
#include "ui/native/notice.h"
#include "ui/native/paint.h"
#include "ui/native/popup.h"
#include "ui/native/show.h"
#include "ui/native/snapshot.h"
#include "ui/native/x_errors.h"
#include "ui/page.h"

namespace nyro::ui::native {
namespace {

// Whether the window's loop runs; read by other threads only to decide whether to post.
std::atomic<bool> MAIN{false};

// Everything of the one window; lives on the window's thread for the length of run().
struct Window {
  App app;
  std::shared_ptr<Controller> controller;
  std::function<void(const Act&)> on_act;
  std::function<void(std::string_view)> after_setting;
  std::function<void(const App&, float, bool)> after_frame;
  bool stay = false;
  std::string hit_dump;  // the file each frame's hits are written to; none when empty
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  float dpi_scale = 1;  // Xft.dpi / 96
  bool pointer_hand = false;
  std::unique_ptr<Boxes> boxes;
  guint place_pending = 0;  // the idle call that places the boxes after a frame
  KeyPresses keys;
  bool first_press = true;  // whether the key being handled is a fresh press, not a repeat
  std::unique_ptr<Pad> pad;
  PadTiming pad_timing;
  std::vector<GdkDisplay*> own_displays;  // the connections windows made again opened; owned
};
// Touched only on the window's thread (by run() and the callbacks it registered).
Window* current = nullptr;

float xft_scale(GtkWidget* widget) {
  gint dpi = -1;
  g_object_get(gtk_widget_get_settings(widget), "gtk-xft-dpi", &dpi, nullptr);
  if (dpi <= 0) return 1.0f;
  return std::max(1.0f, static_cast<float>(dpi) / 1024.0f / 96.0f);
}

bool visible(Window& w) {
  if (w.window == nullptr || !gtk_widget_get_visible(w.window)) return false;
  GdkWindow* gw = gtk_widget_get_window(w.window);
  return gw == nullptr || (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// ---- acting, the keyboard and the pad

// Hands an action over as a click does. A box that has the focus is saved before the view or
// the settings tab changes; focusing a box is the window's own business.
void carry_out(Window& w, Act act) {
  if (act.kind == ActKind::FocusField) {
    w.boxes->focus(static_cast<Field>(act.n));
    return;
  }
  if (act.kind == ActKind::View || act.kind == ActKind::Tab) {
    if (auto f = w.boxes->focused()) commit_field(*f);
    gtk_widget_grab_focus(w.area);
  }
  if (!w.on_act) return;
  w.on_act(act);
  snapshot(w.app, *w.controller, visible(w));
  gtk_widget_queue_draw(w.area);
}

// Keys while a popup is open: up and down move through its entries, Enter and Space choose,
// Esc closes it; every other key stops at the popup.
gboolean key_on_popup(Window& w, const GdkEventKey* event) {
  App& app = w.app;
  switch (event->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      popup_move(app, -1);
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      popup_move(app, 1);
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      if (!w.first_press) return TRUE;
      popup_choose(app);
      snapshot(app, *w.controller, visible(w));
      break;
    case GDK_KEY_Escape:
      if (w.first_press) popup_close(app);
      break;
    default:
      return TRUE;
  }
  gtk_widget_queue_draw(w.area);
  return TRUE;
}

// Keys while no box has the focus.
gboolean key_on_window(Window& w, const GdkEventKey* event) {
  App& app = w.app;
  if (popup_open(app)) return key_on_popup(w, event);
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      tab_focus(app, (event->state & GDK_SHIFT_MASK) != 0 || event->keyval == GDK_KEY_ISO_Left_Tab);
      gtk_widget_queue_draw(w.area);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      if (w.first_press && app.keyboard && app.focus && *app.focus < app.hits.size())
        carry_out(w, app.hits[*app.focus].act);
      return TRUE;
    case GDK_KEY_Escape:
      if (w.first_press) carry_out(w, Act::view(0));
      return TRUE;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      move_focus(app, Dir::Left);
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      move_focus(app, Dir::Right);
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      move_focus(app, Dir::Up);
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      move_focus(app, Dir::Down);
      break;
    default:
      return FALSE;
  }
  gtk_widget_queue_draw(w.area);
  return TRUE;
}

// Every key reaches the window first: keys typed in a box go on to the box, except Tab, which
// leaves it (saving it) for the window.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (current == nullptr || !current->boxes) return FALSE;
  Window& w = *current;
  w.first_press = w.keys.press(event->hardware_keycode);
  // An open popup takes the keys even when a box kept the keyboard while it opened.
  if (popup_open(w.app)) {
    if (w.boxes->field_of(gtk_window_get_focus(GTK_WINDOW(w.window))))
      gtk_widget_grab_focus(w.area);
    return key_on_popup(w, event);
  }
  if (w.boxes->field_of(gtk_window_get_focus(GTK_WINDOW(w.window)))) {
    if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab &&
        event->keyval != GDK_KEY_KP_Tab)
      return FALSE;
    gtk_widget_grab_focus(w.area);
    return TRUE;
  }
  return key_on_window(w, event);
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer) {
  if (current != nullptr) current->keys.release(event->hardware_keycode);
  return FALSE;
}

gboolean on_window_focus_out(GtkWidget*, GdkEvent*, gpointer) {
  if (current != nullptr) current->keys.clear();
  return FALSE;
}

// Enter in a box: settings boxes save and hand the keyboard back to the window; the others
// carry out their form's action.
void box_enter(Window& w, Field f) {
  if (!w.first_press) return;
  if (auto act = enter_act(f, w.app.last_json)) {
    carry_out(w, std::move(*act));
    return;
  }
  commit_field(f);
  gtk_widget_grab_focus(w.area);
}

Boxes::Hooks box_hooks() {
  Boxes::Hooks hooks;
  hooks.focus_in = [](Field f) {
    if (current == nullptr) return;
    current->app.focused_field = f;
    gtk_widget_queue_draw(current->area);
  };
  hooks.focus_out = [](Field f) {
    if (current == nullptr) return;
    commit_field(f);
    if (current->app.focused_field == f) current->app.focused_field.reset();
    gtk_widget_queue_draw(current->area);
  };
  hooks.enter = [](Field f) {
    if (current != nullptr) box_enter(*current, f);
  };
  return hooks;
}

// The pad, every 33 ms; it acts on the window only while the window is shown and focused.
gboolean on_pad(gpointer) {
  if (current == nullptr) return G_SOURCE_REMOVE;
  Window& w = *current;
  if (!w.pad || w.window == nullptr) return G_SOURCE_CONTINUE;
  const bool active = visible(w) && gtk_window_is_active(GTK_WINDOW(w.window));
  const PadOutcome outcome =
      pad_poll(w.app, w.pad_timing, w.pad->read(), active, std::chrono::steady_clock::now());
  if (outcome.repaint) gtk_widget_queue_draw(w.area);
  if (outcome.act) carry_out(w, *outcome.act);
  return G_SOURCE_CONTINUE;
}

gboolean place_boxes(gpointer) {
  if (current == nullptr || !current->boxes) return G_SOURCE_REMOVE;
  current->place_pending = 0;
  const bool changed =
      current->boxes->place(current->app, current->dpi_scale, current->app.last_json);
  if (current->after_frame) current->after_frame(current->app, current->dpi_scale, !changed);
  return G_SOURCE_REMOVE;
}

// Boxes are moved, shown and hidden after the frame is drawn, never inside the draw handler.
void schedule_place(Window& w) {
  if (w.place_pending == 0) w.place_pending = g_idle_add(place_boxes, nullptr);
}

// Every frame's hits (and the open popup's entries) in window pixels, one a line, to the file
// the options name (tests find what to click by them).
void dump_hits(Window& w) {
  if (w.hit_dump.empty()) return;
  const std::string& path = w.hit_dump;
  std::string out;
  const auto line = [&](const std::string& name, const R& r) {
    const float s = w.dpi_scale;
    out += name + " " + std::to_string(static_cast<int>(r.x * s)) + " " +
           std::to_string(static_cast<int>(r.y * s)) + " " +
           std::to_string(static_cast<int>(r.w * s)) + " " +
           std::to_string(static_cast<int>(r.h * s)) + "\n";
  };
  for (const Hit& hit : w.app.hits) line(describe(hit.act), hit.r);
  if (w.app.popup != nullptr)
    for (std::size_t i = 0; i < w.app.popup->items.size(); ++i)
      line("Popup(" + std::to_string(i) + ")", w.app.popup->items[i]);
  const std::string tmp = std::string(path) + ".new";
  {
    std::ofstream file(tmp);
    // It names guests' tokens: readable by this user alone.
    std::error_code ignored;
    std::filesystem::permissions(
        tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    file << out;
  }
  std::rename(tmp.c_str(), path.c_str());
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  if (current == nullptr) return TRUE;
  Window& w = *current;
  w.dpi_scale = xft_scale(widget);
  const float s = w.dpi_scale;
  w.app.scale = static_cast<float>(gtk_widget_get_scale_factor(widget)) * s;
  w.app.w = static_cast<float>(gtk_widget_get_allocated_width(widget)) / s;
  w.app.h = static_cast<float>(gtk_widget_get_allocated_height(widget)) / s;
  cairo_save(cr);
  cairo_scale(cr, s, s);
  paint(w.app, cr);
  cairo_restore(cr);
  schedule_place(w);
  dump_hits(w);
  return TRUE;
}

const Hit* hit_at(Window& w, double x, double y) {
  const float px = static_cast<float>(x) / w.dpi_scale, py = static_cast<float>(y) / w.dpi_scale;
  for (auto it = w.app.hits.rbegin(); it != w.app.hits.rend(); ++it)
    if (it->r.contains(px, py)) return &*it;
  return nullptr;
}

void set_hand(Window& w, bool hand) {
  if (hand == w.pointer_hand) return;
  w.pointer_hand = hand;
  GdkWindow* gw = gtk_widget_get_window(w.area);
  if (gw == nullptr) return;
  GdkCursor* cursor =
      hand ? gdk_cursor_new_from_name(gdk_window_get_display(gw), "pointer") : nullptr;
  gdk_window_set_cursor(gw, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// The pointer over an open popup: it lights the entry beneath and nothing else.
bool popup_pointer(Window& w, double x, double y) {
  if (!popup_hover(w.app, static_cast<float>(x) / w.dpi_scale, static_cast<float>(y) / w.dpi_scale))
    return false;
  w.app.hover.reset();
  set_hand(w, false);
  gtk_widget_queue_draw(w.area);
  return true;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (current == nullptr) return FALSE;
  Window& w = *current;
  // The pointer moved: the keyboard's focus ring goes.
  if (w.app.keyboard) gtk_widget_queue_draw(w.area);
  w.app.keyboard = false;
  if (popup_pointer(w, event->x, event->y)) return TRUE;
  const Hit* hit = hit_at(w, event->x, event->y);
  std::optional<Act> now = hit ? std::optional<Act>(hit->act) : std::nullopt;
  if (now != w.app.hover) {
    w.app.hover = std::move(now);
    gtk_widget_queue_draw(w.area);
  }
  set_hand(w, w.app.hover.has_value());
  return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer) {
  if (current == nullptr) return FALSE;
  current->app.hover.reset();
  set_hand(*current, false);
  gtk_widget_queue_draw(current->area);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer) {
  if (current == nullptr || event->button != 1) return FALSE;
  Window& w = *current;
  if (popup_click(w.app, static_cast<float>(event->x) / w.dpi_scale,
                  static_cast<float>(event->y) / w.dpi_scale)) {
    snapshot(w.app, *w.controller, visible(w));
    gtk_widget_queue_draw(w.area);
    return TRUE;
  }
  const Hit* hit = hit_at(w, event->x, event->y);
  if (hit != nullptr)
    carry_out(w, hit->act);
  else
    gtk_widget_grab_focus(w.area);  // takes the focus from a box, which saves it
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  if (current == nullptr || current->app.view != 2 || current->app.modal ||
      popup_open(current->app))
    return FALSE;
  App& app = current->app;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP)
    dy = -1;
  else if (event->direction == GDK_SCROLL_DOWN)
    dy = 1;
  else if (event->direction == GDK_SCROLL_SMOOTH)
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
  const float before = app.settings_scroll;
  app.settings_scroll = std::clamp(app.settings_scroll + static_cast<float>(dy) * 48.0f, 0.0f,
                                   app.settings_scroll_max);
  if (app.settings_scroll != before) gtk_widget_queue_draw(current->area);
  return TRUE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  if (current == nullptr) return FALSE;
  if (current->stay || current->controller->stay_when_closed()) {
    gtk_widget_hide(widget);
  } else {
    gtk_main_quit();
  }
  return TRUE;
}

gboolean on_tick(gpointer) {
  if (current == nullptr) return G_SOURCE_REMOVE;
  if (snapshot(current->app, *current->controller, visible(*current)) && current->area != nullptr)
    gtk_widget_queue_draw(current->area);
  return G_SOURCE_CONTINUE;
}

gboolean do_refresh(gpointer) {
  if (current != nullptr) {
    snapshot(current->app, *current->controller, visible(*current));
    if (current->area != nullptr) gtk_widget_queue_draw(current->area);
  }
  return G_SOURCE_REMOVE;
}

void build(Window& w, GdkDisplay* display);

// A connection of its own for a window made again. Drawing that was on its way to the lost
// window can leave cairo's caches of this connection (the graphics contexts, pixmaps and
// pictures it keeps for reuse) holding resources the server refused, made on a window that was
// gone; a window drawn with them stays black.
GdkDisplay* fresh_display(Window& w) {
  GdkDisplay* fresh = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
  if (fresh == nullptr) return gdk_display_get_default();
  // One lost to an outside destroy is closed only at the end: closing it now makes GTK
  // complain about the handlers of the window that went with it.
  w.own_displays.push_back(fresh);
  return fresh;
}

gboolean do_show(gpointer) {
  if (current != nullptr) {
    // A window destroyed from outside while the controller stayed online is made anew.
    if (current->window == nullptr) build(*current, fresh_display(*current));
    GtkWindow* win = GTK_WINDOW(current->window);
    gtk_window_deiconify(win);
    gtk_widget_show_all(current->window);
    gtk_window_present(win);
    gtk_widget_grab_focus(current->area);
    gtk_widget_queue_draw(current->area);
  }
  return G_SOURCE_REMOVE;
}

// The window was destroyed by something other than the end of run(): another X client, or a
// window manager that killed it. Everything that pointed into it goes now, and the window's
// close decides what follows: the loop ends, or it goes on without a window until the next
// show makes one again.
void on_destroy(GtkWidget* widget, gpointer) {
  if (current == nullptr || current->window != widget) return;
  Window& w = *current;
  // What was typed into the box that had the focus is kept, as on a close.
  if (auto f = w.boxes->focused()) commit_field(*f);
  if (w.place_pending != 0) g_source_remove(w.place_pending);
  w.place_pending = 0;
  w.boxes.reset();
  w.window = nullptr;
  w.area = nullptr;
  w.pointer_hand = false;
  w.keys.clear();
  w.app.popup.reset();
  w.app.hover.reset();
  w.app.focused_field.reset();
  if (!w.stay && !w.controller->stay_when_closed()) gtk_main_quit();
}

// The drawing with a layer over it that holds the edit boxes; clicks beside the boxes go
// through the layer to the drawing.
void add_boxes(Window& w) {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(overlay), w.area);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fixed, TRUE);
  gtk_container_add(GTK_CONTAINER(w.window), overlay);
  w.boxes = std::make_unique<Boxes>(fixed, box_hooks());
}

}  // namespace

App* window_app() { return current != nullptr ? &current->app : nullptr; }

void show() {
  if (MAIN.load()) g_idle_add(do_show, nullptr);
}

std::string field_text(Field field) {
  return current != nullptr && current->boxes ? current->boxes->text(field) : std::string();
}

void clear_field(Field field) {
  if (current != nullptr && current->boxes) current->boxes->set_text(field, "");
}

void focus_field(Field field) {
  if (current != nullptr && current->boxes) current->boxes->focus(field);
}

void commit_field(Field field) {
  if (current == nullptr || !current->boxes) return;
  Window& w = *current;
  const std::string_view key = box_rules(field).setting;
  if (key.empty()) return;
  const std::string text = w.boxes->text(field);
  const std::string old = s(member(w.app.last_json, "settings"), key);
  if (!commit_setting(*w.controller, field, old, w.boxes->filled(field), text, w.after_setting))
    return;
  // Leaving the box again without typing saves nothing; the next frames fill it from the
  // setting as saved (or as it stayed, when the value was refused).
  w.boxes->set_filled(field, text);
  refresh_soon();
}

void refresh_soon() {
  if (MAIN.load()) g_idle_add(do_refresh, nullptr);
}

void note(std::string text, bool is_error) {
  set_notice(std::move(text), is_error);
  refresh_soon();
}

namespace {

// The window's boxes as the actions reach them.
class WindowBoxes final : public FieldBoxes {
 public:
  std::string text(Field field) override { return field_text(field); }
  void clear(Field field) override { clear_field(field); }
  void focus(Field field) override { focus_field(field); }
};

// Makes the window: the drawing with the layer of edit boxes over it, sized and centred on the
// screen, with every handler.
void build(Window& w, GdkDisplay* display) {
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(w.window), gdk_display_get_default_screen(display));
  gtk_window_set_title(GTK_WINDOW(w.window), "NYRO");
  w.area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(w.area, TRUE);
  gtk_widget_add_events(w.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK);
  add_boxes(w);

  // 1320 x 860 at this screen's text scale, at most 92 % x 90 % of the screen; centred.
  const float s = xft_scale(w.window);
  w.dpi_scale = s;
  int sw = 1920, sh = 1080;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle geometry;
    gdk_monitor_get_workarea(monitor, &geometry);
    sw = geometry.width;
    sh = geometry.height;
  }
  const int width = static_cast<int>(std::min(1320.0f * s, 0.92f * static_cast<float>(sw)));
  const int height = static_cast<int>(std::min(860.0f * s, 0.90f * static_cast<float>(sh)));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(std::min(960.0f * s, static_cast<float>(sw)));
  hints.min_height = static_cast<int>(std::min(640.0f * s, static_cast<float>(sh)));
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
  gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);

  g_signal_connect(w.area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(w.area, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(w.area, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(w.area, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(w.area, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(w.window, "key-release-event", G_CALLBACK(on_key_release), nullptr);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_window_focus_out), nullptr);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), nullptr);
}

}  // namespace

Status run(std::shared_ptr<Controller> controller, WindowOptions options) {
  if (current != nullptr) return fail("the window already runs");
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK cannot open the display");
  tolerate_lost_windows();
  // GTK runs on one thread only. When another thread already owns the main loop (a tray icon
  // running its own), waiting for it would never end: say so instead.
  if (!g_main_context_acquire(nullptr))
    return fail("another thread already runs the GTK main loop");

  Window w;
  w.controller = std::move(controller);
  w.on_act = std::move(options.on_act);
  w.after_setting = std::move(options.after_setting);
  w.after_frame = std::move(options.after_frame);
  w.stay = options.stay;
  w.hit_dump = std::move(options.hit_dump);
  if (options.texts != nullptr) w.app.texts = options.texts;
  w.app.logo = parse_logo(options.page.empty() ? nyro::ui::page_html() : options.page);
  w.app.view = options.view;
  w.app.tab = options.tab;

  WindowBoxes window_boxes;
  w.app.boxes = &window_boxes;
  build(w, gdk_display_get_default());
  w.pad = options.pad ? std::move(options.pad) : open_system_pad();

  current = &w;
  snapshot(w.app, *w.controller, false);
  const guint tick = g_timeout_add(250, on_tick, nullptr);
  const guint pad_tick = g_timeout_add(33, on_pad, nullptr);
  MAIN.store(true);
  gtk_widget_show_all(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  gtk_widget_grab_focus(w.area);

  gtk_main();

  MAIN.store(false);
  g_source_remove(tick);
  g_source_remove(pad_tick);
  if (w.place_pending != 0) g_source_remove(w.place_pending);
  // What was typed into a box that still has the focus is kept.
  if (w.boxes)
    if (auto f = w.boxes->focused()) commit_field(*f);
  // From here on, handlers and posts still queued find no window and do nothing.
  current = nullptr;
  w.boxes.reset();
  if (w.window != nullptr) gtk_widget_destroy(w.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  for (GdkDisplay* display : w.own_displays) gdk_display_close(display);
  g_main_context_release(nullptr);
  return {};
}

}  // namespace nyro::ui::native
