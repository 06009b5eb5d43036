#include "clip/clipboard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "clip/fake_backend.h"

namespace nyro::clip {
namespace {

// A clipboard on the fake with the callback every user installs: take the change, keep it.
struct Watched {
  FakeBackend backend;
  Clipboard clipboard{backend, std::chrono::milliseconds(0)};
  std::vector<std::string> reported;
  int notices = 0;

  void watch() {
    clipboard.watch([this] {
      ++notices;
      if (auto text = clipboard.take_change()) reported.push_back(*text);
    });
  }
};

TEST(Clipboard, SizeLimitForReportingAndWriting) {
  struct Case {
    std::size_t bytes;
    bool passes;
  } cases[] = {{1, true}, {60000, true}, {60001, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string text(c.bytes, 'x');

    Watched local;
    local.watch();
    local.backend.copy(text);
    EXPECT_EQ(local.reported.size(), c.passes ? 1u : 0u);

    Watched remote;
    remote.watch();
    ASSERT_TRUE(remote.clipboard.set("before"));
    remote.backend.deliver_write_notices();
    EXPECT_EQ(remote.clipboard.set(text), c.passes);
    EXPECT_EQ(remote.backend.writes(), c.passes ? 2 : 1);
    EXPECT_EQ(remote.backend.content(), c.passes ? text : "before");
    // A text that was refused leaves the last text alone: "before" is still not news.
    remote.backend.deliver_write_notices();
    remote.backend.copy("before");
    EXPECT_EQ(remote.reported.size(), c.passes ? 1u : 0u);
  }
}

TEST(Clipboard, SameCopyTwiceIsReportedOnce) {
  Watched w;
  w.watch();
  w.backend.copy("hello");
  w.backend.copy("hello");
  EXPECT_EQ(w.notices, 2);
  EXPECT_EQ(w.reported, std::vector<std::string>{"hello"});
}

TEST(Clipboard, TextAlreadyThereAtWatchIsNotNews) {
  Watched w;
  w.backend.copy("from before");
  w.watch();
  w.backend.copy("from before");
  EXPECT_TRUE(w.reported.empty());
  EXPECT_EQ(w.backend.watch_calls(), 1);
}

TEST(Clipboard, ReceivedTextIsNotSentBack) {
  Watched w;
  w.watch();
  ASSERT_TRUE(w.clipboard.set("from the peer"));
  w.backend.deliver_write_notices();  // the echo of our own write
  w.backend.copy("from the peer");    // copied again locally, unchanged
  EXPECT_EQ(w.notices, 2);
  EXPECT_TRUE(w.reported.empty());
  // Receiving the same text again writes nothing.
  EXPECT_TRUE(w.clipboard.set("from the peer"));
  EXPECT_EQ(w.backend.writes(), 1);
}

TEST(Clipboard, ReceivedTextAgainIsWrittenWhenTheClipboardLostIt) {
  // Copies that do not count as text leave the last text as it was, yet the clipboard no longer
  // holds it: the same text received again must still land, and still not bounce back.
  const std::optional<std::string> replaced_by[] = {std::nullopt, "", std::string(60001, 'x')};
  for (const auto& other : replaced_by) {
    SCOPED_TRACE(other ? other->size() : 99999);
    Watched w;
    w.watch();
    ASSERT_TRUE(w.clipboard.set("received"));
    w.backend.deliver_write_notices();
    w.backend.copy(other);
    EXPECT_TRUE(w.clipboard.set("received"));
    EXPECT_EQ(w.backend.content(), "received");
    EXPECT_EQ(w.backend.writes(), 2);
    w.backend.deliver_write_notices();
    EXPECT_TRUE(w.reported.empty());
  }
}

TEST(Clipboard, OtherTextThenReceivedTextAgainReportsBoth) {
  Watched w;
  w.watch();
  ASSERT_TRUE(w.clipboard.set("received"));
  w.backend.deliver_write_notices();
  w.backend.copy("other");
  w.backend.copy("received");
  EXPECT_EQ(w.reported, (std::vector<std::string>{"other", "received"}));
}

TEST(Clipboard, FailedWriteKeepsTheLastTextAndTellsTheCaller) {
  Watched w;
  w.watch();
  w.backend.copy("earlier");
  w.backend.fail_writes(true);
  EXPECT_FALSE(w.clipboard.set("lost"));
  // The clipboard still holds "earlier", which is still the last text ...
  w.backend.copy("earlier");
  // ... and the lost text copied locally later is news.
  w.backend.copy("lost");
  EXPECT_EQ(w.reported, (std::vector<std::string>{"earlier", "lost"}));
  // Once writing works again the same text is written, not taken as already there.
  w.backend.fail_writes(false);
  EXPECT_TRUE(w.clipboard.set("again"));
  EXPECT_EQ(w.backend.content(), "again");
}

TEST(Clipboard, NoTextOnTheClipboardReportsNothing) {
  Watched w;
  w.watch();
  w.backend.copy(std::nullopt);  // an image, say
  w.backend.copy("");
  EXPECT_EQ(w.notices, 2);
  EXPECT_TRUE(w.reported.empty());
}

TEST(Clipboard, SecondWatchReplacesTheCallback) {
  Watched w;
  w.watch();
  int second = 0;
  w.clipboard.watch([&] { ++second; });
  w.backend.copy("x");
  EXPECT_EQ(w.notices, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(w.backend.watch_calls(), 1);
}

TEST(Clipboard, CallbackRunsWithNoLockHeld) {
  Watched w;
  int replaced = 0;
  // A callback that installs another one: under the callback lock this would never return.
  w.clipboard.watch([&] { w.clipboard.watch([&] { ++replaced; }); });
  w.backend.copy("x");
  w.backend.copy("y");
  EXPECT_EQ(replaced, 1);
}

}  // namespace
}  // namespace nyro::clip
