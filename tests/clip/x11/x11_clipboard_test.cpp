#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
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

  // Waits until `count` texts arrived (false after a few seconds without them).
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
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
}

std::string paste_with_xclip(const std::string& target = "UTF8_STRING") {
  auto r = test::run_process({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", target});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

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

}  // namespace
}  // namespace nyro::clip
