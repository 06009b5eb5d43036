#include <gtest/gtest.h>
#include <stdlib.h>

#include "clip/clipboard.h"
#include "clip/x11_backend.h"

namespace nyro::clip {
namespace {

// Without a display the clipboard holds nothing, takes nothing and nothing fails.
TEST(NoDisplay, ClipboardIsQuietlyEmpty) {
  ::setenv("DISPLAY", ":nyro-none", 1);
  X11Backend backend;
  Clipboard clipboard(backend, std::chrono::milliseconds(0));
  clipboard.watch([] {});
  EXPECT_EQ(clipboard.read(), std::nullopt);
  EXPECT_EQ(clipboard.take_change(), std::nullopt);
  EXPECT_FALSE(clipboard.set("text"));
  // The failed write left no trace: the same text is written (and fails) again.
  EXPECT_FALSE(clipboard.set("text"));
}

}  // namespace
}  // namespace nyro::clip
