#include "ui/native/window.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ui/native/notice.h"
#include "ui/native/paint.h"
#include "ui/native/popup.h"
#include "ui/native/show.h"
#include "ui/native/snapshot.h"
#include "ui/page.h"

namespace nyro::ui::native {
namespace {

// The main window while one runs; read by other threads only to decide whether to post.
std::atomic<GtkWidget*> MAIN{nullptr};

// Everything of the one window; lives on the window's thread for the length of run().
struct Window {
  App app;
  std::shared_ptr<Controller> controller;
  std::function<void(const Act&)> on_act;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  float dpi_scale = 1;  // Xft.dpi / 96
  bool pointer_hand = false;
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
  if (!gtk_widget_get_visible(w.window)) return false;
  GdkWindow* gw = gtk_widget_get_window(w.window);
  return gw == nullptr || (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// Tests find what to click by the hits' rectangles: with NYRO_HIT_DUMP set, every frame's hits
// (and the open popup's entries) are written to that file in window pixels, one a line.
void dump_hits(Window& w) {
  const char* path = std::getenv("NYRO_HIT_DUMP");
  if (path == nullptr) return;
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
  std::rename(tmp.c_str(), path);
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
  if (hit != nullptr && w.on_act) {
    const Act act = hit->act;  // the handler may repaint and replace the hits
    w.on_act(act);
    snapshot(w.app, *w.controller, visible(w));
    gtk_widget_queue_draw(w.area);
  }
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
  if (std::getenv("NYRO_STAY") != nullptr || current->controller->stay_when_closed()) {
    gtk_widget_hide(widget);
  } else {
    gtk_main_quit();
  }
  return TRUE;
}

gboolean on_tick(gpointer) {
  if (current == nullptr) return G_SOURCE_REMOVE;
  if (snapshot(current->app, *current->controller, visible(*current)))
    gtk_widget_queue_draw(current->area);
  return G_SOURCE_CONTINUE;
}

gboolean do_refresh(gpointer) {
  if (current != nullptr) {
    snapshot(current->app, *current->controller, visible(*current));
    gtk_widget_queue_draw(current->area);
  }
  return G_SOURCE_REMOVE;
}

gboolean do_show(gpointer) {
  if (current != nullptr) {
    GtkWindow* win = GTK_WINDOW(current->window);
    gtk_window_deiconify(win);
    gtk_widget_show(current->window);
    gtk_window_present(win);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

App* window_app() { return current != nullptr ? &current->app : nullptr; }

void show() {
  if (MAIN.load() != nullptr) g_idle_add(do_show, nullptr);
}

void refresh_soon() {
  if (MAIN.load() != nullptr) g_idle_add(do_refresh, nullptr);
}

void note(std::string text, bool is_error) {
  set_notice(std::move(text), is_error);
  refresh_soon();
}

Status run(std::shared_ptr<Controller> controller, WindowOptions options) {
  if (current != nullptr) return fail("the window already runs");
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK cannot open the display");
  // GTK runs on one thread only. When another thread already owns the main loop (a tray icon
  // running its own), waiting for it would never end: say so instead.
  if (!g_main_context_acquire(nullptr))
    return fail("another thread already runs the GTK main loop");

  Window w;
  w.controller = std::move(controller);
  w.on_act = std::move(options.on_act);
  if (options.texts != nullptr) w.app.texts = options.texts;
  w.app.logo = parse_logo(options.page.empty() ? nyro::ui::page_html() : options.page);
  w.app.view = options.view;
  w.app.tab = options.tab;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "NYRO");
  w.area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(w.area, TRUE);
  gtk_widget_add_events(w.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(w.window), w.area);

  // 1320 x 860 at this screen's text scale, at most 92 % x 90 % of the screen; centred.
  const float s = xft_scale(w.window);
  w.dpi_scale = s;
  int sw = 1920, sh = 1080;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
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

  current = &w;
  snapshot(w.app, *w.controller, false);
  const guint tick = g_timeout_add(250, on_tick, nullptr);
  MAIN.store(w.window);
  gtk_widget_show_all(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  gtk_widget_grab_focus(w.area);

  gtk_main();

  MAIN.store(nullptr);
  g_source_remove(tick);
  gtk_widget_destroy(w.window);
  // Posts still queued find no window and do nothing.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  current = nullptr;
  g_main_context_release(nullptr);
  return {};
}

}  // namespace nyro::ui::native
