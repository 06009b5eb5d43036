// The real tray against a stand-in desktop on a private session bus: a StatusNotifierItem host
// (the watcher) and a notification server, both answering from a thread of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tray/indicator_backend.h"
#include "tray/tray.h"

namespace nyro::tray {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

struct Shown {
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
};

// The stand-in desktop. Everything it learns is kept under one mutex.
class Desktop {
 public:
  Desktop() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr) << (error ? error->message : "");
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    serve("/StatusNotifierWatcher", kWatcherXml, "org.kde.StatusNotifierWatcher");
    serve("/org/freedesktop/Notifications", kNotificationsXml, "org.freedesktop.Notifications");
    g_main_context_pop_thread_default(context_);
    // The thread makes the same context its own default before running the loop. Every method call
    // and property read of the exported objects then runs on this thread, not the test's.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    });
  }

  // Quit and join come before any unref, because the thread is still inside g_main_loop_run using
  // loop_ and context_ until that call returns.
  ~Desktop() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
  }

  // Waits for the item to register; gives its bus name and object path.
  bool wait_item(std::string& name, std::string& path) {
    std::unique_lock lock(mu_);
    // Blocks for up to 30 seconds. on_call writes the name and the path under the same mutex
    // before notifying, so the waiter gets both together. On a timeout it returns false and leaves
    // name and path unchanged.
    if (!cv_.wait_for(lock, 30s, [&] { return !item_name_.empty(); })) return false;
    name = item_name_;
    path = item_path_;
    return true;
  }

  // True once at least count notifications have arrived, counted over the whole life of this
  // Desktop. So the test waits for 1 and then for 2 when it checks its second notification.
  bool wait_notification(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return shown_.size() >= count; });
  }
  std::vector<Shown> shown() {
    // Returns a copy taken under the lock, so the test can read it while the server thread
    // appends.
    std::lock_guard lock(mu_);
    return shown_;
  }

  // Calls a method of the item's process; the reply, or null with the error's text.
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* args, std::string* failure = nullptr) {
    GError* error = nullptr;
    // Goes through the desktop's own connection with a 5000 ms timeout. A caller that passes
    // failure learns why the call failed, and the removal check at the end of the test depends on
    // that.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply && failure) *failure = error->message;
    if (error) g_error_free(error);
    return reply;
  }

  void click_notification(const char* action) {
    // Emitted with no destination and with id 1, because Notify below gives every notification id
    // 1. The flush makes the signal leave before the test starts waiting for the callback.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", 1u, action), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Exports the single interface described by xml at path, hence interfaces[0]. It then requests
  // the well-known name, so the tray can find the watcher and the notification server by name.
  void serve(const char* path, const char* xml, const char* name) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Static because the vtable must outlive both registrations, which are never removed. One
    // table serves both objects.
    static const GDBusInterfaceVTable vtable = {
        &Desktop::on_call, &Desktop::on_property, nullptr, {}};
    g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    EXPECT_NE(reply, nullptr);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

  // Dispatches on the method name alone, whatever object or interface the call arrived on. Any
  // method not listed gets a D-Bus Failed error.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Desktop*>(data);
    std::string m = method;
    if (m == "RegisterStatusNotifierItem") {
      const gchar* item = nullptr;
      g_variant_get(args, "(&s)", &item);
      std::lock_guard lock(self->mu_);
      // The item names either its object path (on the caller's bus name) or a bus name.
      self->item_name_ = item[0] == '/' ? sender : item;
      self->item_path_ = item[0] == '/' ? item : "/StatusNotifierItem";
      // Wakes wait_item.
      self->cv_.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "RegisterStatusNotifierHost" || m == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetCapabilities") {
      // The test's last notification expects an escaped body, and this list advertising
      // body-markup is the reason.
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (m == "Notify") {
      Shown shown;
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The borrowed &s strings point into args, so they are copied into shown before returning.
      // actions is an iterator and hints a reference, and both are freed below.
      g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      shown.summary = summary;
      shown.body = body;
      const gchar* action;
      while (g_variant_iter_next(actions, "&s", &action)) shown.actions.push_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mu_);
        self->shown_.push_back(shown);
        self->cv_.notify_all();
      }
      // Every notification gets id 1, which click_notification reuses.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "not here");
    }
  }

  // Answers by property name alone. Any name other than the two checked, such as
  // RegisteredStatusNotifierItems, gets an empty string array.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer) {
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // mu_ guards item_name_, item_path_ and shown_, which are written on the server thread and read
  // on the test thread. cv_ is signalled after each change.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string item_name_;
  std::string item_path_;
  std::vector<Shown> shown_;
};

// What the tray's callbacks were asked to do.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  int shows = 0;
  int quits = 0;

  // Waits up to 30 seconds until both counters reach at least the wanted values. The counts are
  // cumulative, so the test asks for (1,0), then (1,1), (2,1) and (3,1) as each action adds one.
  bool wait(int want_shows, int want_quits) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return shows >= want_shows && quits >= want_quits; });
  }
};

// Reads one string property of the item. An empty result means the call failed, and the value must
// be a string, as Title is.
std::string property(Desktop& desktop, const std::string& name, const std::string& path,
                     const char* key) {
  GVariant* reply = desktop.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", key));
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

struct MenuItem {
  int id = 0;
  std::string label;
  std::string type;
};

// Fetches the whole layout from root 0 with depth -1 and no property filter, and returns only the
// root's direct children. An empty vector means the call failed, which the polling loops treat
// like a layout not yet published.
std::vector<MenuItem> menu_items(Desktop& desktop, const std::string& name,
                                 const std::string& menu) {
  const gchar* none[] = {nullptr};
  GVariant* reply = desktop.call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii^as)", 0, -1, none));
  std::vector<MenuItem> items;
  if (!reply) return items;
  guint32 revision;
  GVariant* layout;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  // Child 2 of (ia{sv}av) is the av of children. Each entry is a variant boxing another
  // (ia{sv}av), unwrapped below.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* props;
    // nullptr skips the grandchildren. A missing label or type stays empty, so the separator is
    // recognised by its type only.
    g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
    const gchar* text;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    items.push_back(item);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

// Sends "clicked" with int32 0 as data and timestamp 0. A failed ASSERT here ends only this
// helper, not the test.
void click(Desktop& desktop, const std::string& name, const std::string& menu, int id) {
  GVariant* reply =
      desktop.call(name, menu, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

TEST(DesktopTray, ItemMenuClicksAndNotifications) {
  ASSERT_TRUE(session_bus_present());
  Desktop desktop;
  // The tray thread runs for the rest of the process, so the tray and all it refers to are
  // never destroyed.
  static Calls calls;
  // The callbacks passed to start capture nothing, so everything they touch must be static rather
  // than local.
  static proto::StatusWriter out(std::tmpfile());
  auto* backend = new IndicatorBackend();
  // Read by the tray's language callback. Assigning to it further down switches the language while
  // the tray runs.
  static std::atomic<bool> arabic{true};
  auto* tray = new Tray(*backend, out, [] { return arabic.load(); });
  tray->start(
      [] {
        std::lock_guard lock(calls.mu);
        ++calls.shows;
        calls.cv.notify_all();
      },
      [] {
        std::lock_guard lock(calls.mu);
        ++calls.quits;
        calls.cv.notify_all();
      });

  std::string name, path;
  // Fails if no item registers with the watcher within 30 seconds.
  ASSERT_TRUE(desktop.wait_item(name, path));
  EXPECT_EQ(property(desktop, name, path, "Title"), "NYRO — شغّال");
  std::string menu;
  {
    // The Menu property is an object path inside a variant; g_variant_get_string reads object
    // paths as well as strings.
    GVariant* reply = desktop.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(reply, nullptr);
    GVariant* value;
    g_variant_get(reply, "(v)", &value);
    menu = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  // The menu's layout is published just after the item itself: wait for its three entries.
  std::vector<MenuItem> items;
  // Polls every 50 ms for up to 30 seconds. A failed call and a partial layout both give a size
  // other than 3 and simply retry.
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       items.size() != 3 && std::chrono::steady_clock::now() < end;) {
    items = menu_items(desktop, name, menu);
    if (items.size() != 3) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "افتح NYRO");
  EXPECT_EQ(items[1].type, "separator");
  EXPECT_EQ(items[2].label, "خروج من NYRO");

  // A change of language reaches the item within a few seconds.
  arabic = false;
  // Polls every 100 ms until the first label is English or 30 seconds pass. On a timeout it just
  // falls through and the checks below fail.
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end;) {
    auto now = menu_items(desktop, name, menu);
    if (!now.empty() && now[0].label == "Open NYRO") break;
    std::this_thread::sleep_for(100ms);
  }
  items = menu_items(desktop, name, menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Open NYRO");
  EXPECT_EQ(items[2].label, "Quit NYRO");
  EXPECT_EQ(property(desktop, name, path, "Title"), "NYRO — running");

  // Open raises shows to 1 and quit raises quits to 1, proving each menu entry reached its own
  // callback.
  click(desktop, name, menu, items[0].id);
  EXPECT_TRUE(calls.wait(1, 0));
  click(desktop, name, menu, items[2].id);
  EXPECT_TRUE(calls.wait(1, 1));
  // The middle click of the item opens the window too.
  GVariant* reply = desktop.call(name, path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                 g_variant_new("(ii)", 0, 0));
  // The reply is not checked; only the callback count proves the call was handled.
  if (reply) g_variant_unref(reply);
  EXPECT_TRUE(calls.wait(2, 1));

  // 70 units go in and 63 come out, because the title is cut to 63 units before posting.
  tray->notify(std::string(70, 'T'), "body");
  ASSERT_TRUE(desktop.wait_notification(1));
  Shown shown = desktop.shown()[0];
  EXPECT_EQ(shown.summary, std::string(63, 'T'));
  EXPECT_EQ(shown.body, "body");
  ASSERT_FALSE(shown.actions.empty());
  EXPECT_EQ(shown.actions[0], "default");
  // Uses id 1 as every Notify reply did. The default action counts as another show, taking shows
  // to 3.
  desktop.click_notification("default");
  EXPECT_TRUE(calls.wait(3, 1));
  // This server reads bodies as markup: the text still shows as it was given.
  tray->notify("friend", "Tom & Jerry <b>");
  ASSERT_TRUE(desktop.wait_notification(2));
  EXPECT_EQ(desktop.shown()[1].summary, "friend");
  // &, < and > arrive escaped, so a server reading markup displays the characters as given.
  EXPECT_EQ(desktop.shown()[1].body, "Tom &amp; Jerry &lt;b&gt;");

  // Once removed, the item is gone from the bus.
  tray->remove();
  std::string failure;
  // Polls Title until a call fails; failure is set only then. If the item still answers after 30
  // seconds, failure stays empty and the check below fails.
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end;) {
    GVariant* title =
        desktop.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), &failure);
    if (!title) break;
    g_variant_unref(title);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(failure.empty());
}

}  // namespace
}  // namespace nyro::tray
