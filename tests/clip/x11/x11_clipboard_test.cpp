#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip/clip.h"
#include "support/process.h"

namespace nyro::clip {
namespace {

using namespace std::chrono_literals;

// What the process's one clipboard callback reported, in order.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;

  // Waits until `count` texts arrived (false after `limit` without them; generous, as a loaded
  // machine can be slow to deliver).
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 20000ms) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return texts.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return texts;
  }
};

Reports& reports() {
  static Reports* r = [] {
    auto* created = new Reports;
    watch([created] {
      if (auto text = take_change()) {
        std::lock_guard lock(created->mu);
        created->texts.push_back(*text);
        created->cv.notify_all();
      }
    });
    return created;
  }();
  return *r;
}

// xclip takes the clipboard and keeps serving it in the background, as `target` only.
void copy_with_xclip(const std::string& text, const std::string& target = "UTF8_STRING") {
  char path[] = "/tmp/nyro-clip-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  auto r = test::run_process(
      {"/bin/sh", "-c", "xclip -selection clipboard -t \"$2\" -i \"$1\" </dev/null >/dev/null 2>&1",
       "sh", path, target});
  unlink(path);
  ASSERT_EQ(r.exit_code, 0);
  // xclip may return before its background copy has taken the clipboard: wait until the text
  // is served, or a slow copy could take over after the next one.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (test::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", target}).out !=
         text) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip never served the copy";
    std::this_thread::sleep_for(10ms);
  }
}

std::string paste_with_xclip(const std::string& target = "UTF8_STRING") {
  auto r = test::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", target});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// An owner that lists text among its targets but answers every request with an image under the
// image's type, which is what a reader meets when the owner changes between its questions.
class ImageOwner {
 public:
  ImageOwner() : c_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    png_ = atom("image/png");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    // The reply comes once the server has made us the owner.
    std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~ImageOwner() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  ImageOwner(const ImageOwner&) = delete;
  ImageOwner& operator=(const ImageOwner&) = delete;

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    xcb_atom_t found = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return found;
  }

  void serve() {
    while (!stop_) {
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, 50);
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        }
        std::free(event);
      }
    }
  }

  void answer(const xcb_selection_request_event_t& r) {
    if (r.target == targets_) {
      xcb_atom_t offered[] = {targets_, utf8_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2,
                          offered);
    } else {
      const char image[] = "\x89PNG\r\n";
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, png_, 8, 6, image);
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = r.time;
    notify.requestor = r.requestor;
    notify.selection = r.selection;
    notify.target = r.target;
    notify.property = r.property;
    char event[32] = {};
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, utf8_ = XCB_NONE, png_ = XCB_NONE;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(X11Clipboard, CopyByAnotherProgramIsReportedOnce) {
  Reports& r = reports();
  std::size_t before = r.snapshot().size();
  for (const std::string& text :
       std::vector<std::string>{"plain words", "نص عربي ✓ 😀", std::string(60000, 'w')}) {
    SCOPED_TRACE(text.substr(0, 20));
    copy_with_xclip(text);
    ASSERT_TRUE(r.wait_for(before + 1));
    EXPECT_FALSE(r.wait_for(before + 2, 400ms)) << "reported twice";
    auto texts = r.snapshot();
    EXPECT_EQ(texts.back(), text);
    before = texts.size();
  }
  // Too large to report, then copied again unchanged, then something that is not text: none of
  // them is news.
  copy_with_xclip(std::string(60001, 'w'));
  copy_with_xclip(std::string(60000, 'w'));
  copy_with_xclip("\x89PNG\r\n", "image/png");
  EXPECT_FALSE(r.wait_for(before + 1, 800ms));
  // Text with a zero byte in it ends there; Latin-1 text arrives as UTF-8.
  copy_with_xclip(std::string("before\0after", 12));
  ASSERT_TRUE(r.wait_for(before + 1));
  EXPECT_EQ(r.snapshot().back(), "before");
  copy_with_xclip("caf\xe9", "STRING");
  ASSERT_TRUE(r.wait_for(before + 2));
  EXPECT_EQ(r.snapshot().back(), "caf\xc3\xa9");
}

TEST(X11Clipboard, WrittenTextIsServedToOtherPrograms) {
  Reports& r = reports();
  std::size_t before = r.snapshot().size();
  struct Case {
    std::string text;
    std::string as_latin1;
  } cases[] = {
      {"copied from the peer", "copied from the peer"},
      {"café — مرحبا", "caf\xe9 ? ?????"},
      {std::string(60000, 'z'), std::string(60000, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    ASSERT_TRUE(set(c.text));
    EXPECT_EQ(paste_with_xclip(), c.text);
    EXPECT_EQ(paste_with_xclip("STRING"), c.as_latin1);
    EXPECT_EQ(read(), c.text);
  }
  std::string targets = paste_with_xclip("TARGETS");
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << targets;
  }
  // Our own writes come back as change notices, but never as news.
  EXPECT_FALSE(r.wait_for(before + 1, 800ms));
  // After another program took over, the received text copied again is news.
  copy_with_xclip("something else");
  ASSERT_TRUE(r.wait_for(before + 1));
  copy_with_xclip("copied from the peer");
  ASSERT_TRUE(r.wait_for(before + 2));
  auto texts = r.snapshot();
  EXPECT_EQ(texts[before], "something else");
  EXPECT_EQ(texts[before + 1], "copied from the peer");
}

TEST(X11Clipboard, AnImageIsNeverTakenForText) {
  Reports& r = reports();
  std::size_t before = r.snapshot().size();
  ImageOwner owner;
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_FALSE(r.wait_for(before + 1, 800ms));
}

}  // namespace
}  // namespace nyro::clip
