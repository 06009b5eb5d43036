// The desktop clipboard as the host uses it: reads and writes on a thread of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.h"
#include "host/services.h"

namespace nyro::host {

// Runs a clipboard's reads and writes one after another on its own thread, so a clipboard owner
// that is slow to answer holds up only the clipboard.
class ClipboardThread final : public Clipboard {
 public:
  using Take = std::function<std::optional<std::string>()>;
  using Set = std::function<bool(const std::string&)>;

  ClipboardThread(Take take, Set set);
  // Finishes the work already asked for.
  ~ClipboardThread() override;
  ClipboardThread(const ClipboardThread&) = delete;
  ClipboardThread& operator=(const ClipboardThread&) = delete;

  void take_change(std::function<void(std::optional<std::string>)> done) override;
  void set(std::string text, std::function<void(bool)> done) override;

 private:
  Take take_;
  Set set_;
  Channel<std::function<void()>> jobs_;
  std::thread thread_;
};

}  // namespace nyro::host
