// An in-memory clipboard for tests: other programs' copies are simulated with `copy`.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "clip/backend.h"

namespace nyro::clip {

class FakeBackend final : public Backend {
 public:
  void watch(std::function<void()> on_change) override;
  std::optional<std::string> read() override;
  bool write(const std::string& text) override;

  // Another program puts text on the clipboard (none: something that is not text); the change
  // notice is delivered on the calling thread when watching.
  void copy(std::optional<std::string> text);
  // Delivers the change notices of earlier writes (on the real desktop they arrive later, on the
  // clipboard thread, so the fake holds them back until asked).
  void deliver_write_notices();
  // Whether writes succeed from now on.
  void fail_writes(bool fail);

  std::optional<std::string> content() const;
  int writes() const;
  int watch_calls() const;

 private:
  void changed();

  mutable std::mutex mu_;
  std::optional<std::string> text_;
  std::function<void()> on_change_;
  bool fail_writes_ = false;
  int writes_ = 0;
  int held_notices_ = 0;
  int watch_calls_ = 0;
};

}  // namespace nyro::clip
