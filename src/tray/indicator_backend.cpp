#include "tray/indicator_backend.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace nyro::tray {

namespace {

// A themed icon every desktop icon theme carries.
constexpr const char* kIconName = "input-gaming";
// How often the texts are looked at again, so that a change of language shows soon.
constexpr guint kTextsSeconds = 2;

}  // namespace

struct IndicatorBackend::Ui {
  Events* events = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* quit = nullptr;
  Texts texts;                                 // as the item shows them now
  NotifyNotification* notification = nullptr;  // one, updated for each new notification
  bool body_markup = false;                    // the notification server reads bodies as markup
  IndicatorBackend* backend = nullptr;
};

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

void on_open(GtkMenuItem*, gpointer data) {
  static_cast<IndicatorBackend::Ui*>(data)->events->show();
}

void on_quit(GtkMenuItem*, gpointer data) {
  static_cast<IndicatorBackend::Ui*>(data)->events->quit();
}

void on_notification_clicked(NotifyNotification*, char*, gpointer data) {
  static_cast<IndicatorBackend::Ui*>(data)->events->show();
}

bool server_offers(const char* capability) {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c; c = c->next) {
    if (std::strcmp(static_cast<const char*>(c->data), capability) == 0) found = true;
  }
  g_list_free_full(caps, g_free);
  return found;
}

// The body as the server will show it unchanged: a server that reads markup gets "&", "<" and
// ">" escaped.
std::string shown_body(const IndicatorBackend::Ui& ui, const std::string& text) {
  if (!ui.body_markup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string body = escaped;
  g_free(escaped);
  return body;
}

gboolean show_notification(gpointer data) {
  auto* ui = static_cast<IndicatorBackend::Ui*>(data);
  // Two posts for two quick notifications: the second finds the slot empty.
  auto notice = ui->events->take_notification();
  if (!notice) return G_SOURCE_REMOVE;
  if (!ui->notification) {
    ui->body_markup = server_offers("body-markup");
    ui->notification = notify_notification_new(notice->title.c_str(),
                                               shown_body(*ui, notice->text).c_str(), kIconName);
    if (server_offers("actions")) {
      notify_notification_add_action(ui->notification, "default", "Open", on_notification_clicked,
                                     ui, nullptr);
    }
  } else {
    notify_notification_update(ui->notification, notice->title.c_str(),
                               shown_body(*ui, notice->text).c_str(), kIconName);
  }
  GError* error = nullptr;
  if (!notify_notification_show(ui->notification, &error)) g_clear_error(&error);
  return G_SOURCE_REMOVE;
}

void apply_texts(IndicatorBackend::Ui* ui, const Texts& texts) {
  // Item hosts show the title where a tooltip would be.
  app_indicator_set_title(ui->indicator, texts.tip.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(ui->open), texts.open.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(ui->quit), texts.quit.c_str());
  ui->texts = texts;
}

gboolean refresh_texts(gpointer data) {
  auto* ui = static_cast<IndicatorBackend::Ui*>(data);
  if (!ui->indicator) return G_SOURCE_REMOVE;
  Texts texts = ui->events->texts();
  if (texts.tip != ui->texts.tip || texts.open != ui->texts.open || texts.quit != ui->texts.quit) {
    apply_texts(ui, texts);
  }
  return G_SOURCE_CONTINUE;
}

gboolean take_icon_away(gpointer data) {
  auto* ui = static_cast<IndicatorBackend::Ui*>(data);
  if (ui->indicator) {
    app_indicator_set_status(ui->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ui->indicator);
    ui->indicator = nullptr;
  }
  ui->backend->ended();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool IndicatorBackend::set_up(Events& events) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  notify_init("NYRO");
  auto* ui = new Ui;  // lives as long as the loop, that is, the process
  ui->events = &events;
  ui->indicator = app_indicator_new("nyro", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  GtkWidget* menu = gtk_menu_new();
  ui->open = gtk_menu_item_new_with_label("");
  ui->quit = gtk_menu_item_new_with_label("");
  g_signal_connect(ui->open, "activate", G_CALLBACK(on_open), ui);
  g_signal_connect(ui->quit, "activate", G_CALLBACK(on_quit), ui);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), ui->open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), ui->quit);
  gtk_widget_show_all(menu);
  apply_texts(ui, events.texts());
  app_indicator_set_menu(ui->indicator, GTK_MENU(menu));
  g_timeout_add_seconds(kTextsSeconds, refresh_texts, ui);
  // The click that item hosts pass on besides the menu (the middle button) opens the window.
  app_indicator_set_secondary_activate_target(ui->indicator, ui->open);
  app_indicator_set_status(ui->indicator, APP_INDICATOR_STATUS_ACTIVE);
  ui->backend = this;
  ui_ = ui;
  // Ready for posts before the icon counts as up: a `remove` right after it comes up must reach
  // the loop.
  looping_ = true;
  events.icon_added();
  return true;
}

int IndicatorBackend::set_up_on_loop(void* self) {
  auto* backend = static_cast<IndicatorBackend*>(self);
  if (!backend->set_up(*backend->events_)) backend->ended();
  return G_SOURCE_REMOVE;
}

void IndicatorBackend::ended() {
  {
    std::lock_guard lock(ended_mu_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void IndicatorBackend::run(Events& events) {
  if (!session_bus_present()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  if (shared_) {
    // Queued, never run here: the loop's thread makes the icon once its loop turns (GTK is
    // initialised by then), and the menu's callbacks run there too. A loop that never turns
    // (no window after all) leaves the icon unmade.
    events_ = &events;
    g_idle_add(set_up_on_loop, this);
    std::unique_lock lock(ended_mu_);
    ended_cv_.wait(lock, [this] { return ended_; });
    g_object_unref(bus);
    return;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    g_object_unref(bus);
    return;
  }
  // The tray thread owns the main context from here on, so work handed over from other threads
  // always waits for the loop instead of running on the caller's thread.
  g_main_context_acquire(nullptr);
  if (!set_up(events)) return;
  gtk_main();
}

void IndicatorBackend::post_notification() {
  if (looping_) g_idle_add(show_notification, ui_);
}

void IndicatorBackend::remove_icon() {
  // On the loop's thread (or with no thread running the loop) this runs at once; from elsewhere
  // the loop runs it next.
  if (looping_) g_main_context_invoke(nullptr, take_icon_away, ui_);
}

}  // namespace nyro::tray
