// The host's clipboard thread while guests send copied text faster than the clipboard takes it.
#include "host/clipboard_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace nyro::host {
namespace {

using namespace std::chrono_literals;

// A clipboard whose writes wait until the test opens the gate, and which notes every call. The
// gate has no time limit (a loaded machine may take minutes over the flood below); a `Gate` made
// after the clipboard thread opens it on every way out of the test, before that thread is joined.
struct GatedClipboard {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> calls;  // "set <text>" or "take"
  std::vector<std::string> written;

  bool set(const std::string& text) {
    std::unique_lock lock(mu);
    calls.push_back("set " + text.substr(0, 8));
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return true;
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu);
    calls.push_back("take");
    cv.notify_all();
    return std::nullopt;
  }
  // Waits (generously) until `n` calls were made.
  bool wait_calls(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return calls.size() >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

struct Gate {
  explicit Gate(GatedClipboard& b) : board(b) {}
  GatedClipboard& board;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { board.release(); }
};

TEST(ClipboardThread, AFloodOfCopiedTextKeepsOnlyTheNewestWaiting) {
  GatedClipboard board;
  std::vector<std::string> done;  // texts whose write was reported, on the clipboard thread
  std::mutex done_mu;
  std::size_t most_waiting = 0;
  {
    ClipboardThread thread([&] { return board.take(); },
                           [&](const std::string& t) { return board.set(t); });
    Gate gate{board};
    auto send = [&](std::string text) {
      const std::string head = text.substr(0, 8);
      thread.set(std::move(text), [&, head](bool ok) {
        std::lock_guard lock(done_mu);
        if (ok) done.push_back(head);
      });
      most_waiting = std::max(most_waiting, thread.waiting());
    };
    send("first---" + std::string(60000 - 8, 'a'));
    ASSERT_TRUE(board.wait_calls(1));  // the first write holds the clipboard
    // 60 KB texts from a guest, 20,000 of them (1.2 GB if each were kept), with local copies
    // noticed in between.
    for (int i = 0; i < 20000; ++i) {
      char head[16];
      std::snprintf(head, sizeof head, "t%07d", i);
      send(head + std::string(60000 - 8, 'x'));
      if (i % 1000 == 0) thread.take_change([](std::optional<std::string>) {});
    }
    EXPECT_LE(most_waiting, 2u);
    board.release();
  }  // the thread finishes what waits
  // The running write, the one read still waiting, and the newest text.
  EXPECT_EQ(board.calls, (std::vector<std::string>{"set first---", "take", "set t0019999"}));
  EXPECT_EQ(done, (std::vector<std::string>{"first---", "t0019999"}));
}

TEST(ClipboardThread, AReadAskedForBeforeANewerWriteStillRunsBeforeIt) {
  GatedClipboard board;
  std::vector<std::optional<std::string>> taken;
  {
    ClipboardThread thread([&] { return board.take(); },
                           [&](const std::string& t) { return board.set(t); });
    Gate gate{board};
    thread.set("A", [](bool) {});
    ASSERT_TRUE(board.wait_calls(1));
    thread.set("B", [](bool) {});
    thread.take_change([&](std::optional<std::string> t) { taken.push_back(t); });
    thread.take_change([&](std::optional<std::string> t) { taken.push_back(t); });
    thread.set("C", [](bool) {});
    EXPECT_EQ(thread.waiting(), 2u);
    board.release();
  }
  EXPECT_EQ(board.calls, (std::vector<std::string>{"set A", "take", "set C"}));
  EXPECT_EQ(taken.size(), 1u);
}

}  // namespace
}  // namespace nyro::host
