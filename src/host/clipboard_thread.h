// The desktop clipboard as the host uses it: reads and writes on a thread of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/services.h"

namespace nyro::host {

// Runs a clipboard's reads and writes one after another on its own thread, so a clipboard owner
// that is slow to answer holds up only the clipboard.
//
// At most one read and one write wait at any time, so guests that send text faster than the
// clipboard takes it cannot make the host hold it all: a write asked for while another waits
// replaces it (the older text would be overwritten at once anyway; its `done` is not called),
// and a read asked for while another waits is already served by that one.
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

  // How many jobs wait (not counting the one running): at most 2.
  std::size_t waiting() const;

 private:
  struct Job {
    bool write = false;
    std::string text;  // for a write
    std::function<void(std::optional<std::string>)> taken;
    std::function<void(bool)> written;
  };

  void run();

  Take take_;
  Set set_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;  // in the order asked
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace nyro::host
