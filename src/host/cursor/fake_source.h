// A pointer whose look a test sets.
#pragma once

#include "host/cursor/source.h"

namespace nyro::host::cursor {

class FakeSource final : public CursorSource {
 public:
  // The cursor shown from now on; nothing makes every call fail.
  std::optional<CursorImage> current;
  bool picture_fails = false;  // serial() works, image() fails
  int images_taken = 0;

  std::optional<std::uint32_t> serial() override {
    if (!current) return std::nullopt;
    return current->serial;
  }
  std::optional<CursorImage> image() override {
    ++images_taken;
    if (!current || picture_fails) return std::nullopt;
    return current;
  }
};

}  // namespace nyro::host::cursor
