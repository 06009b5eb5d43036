#include "host/clipboard_thread.h"

#include <utility>

namespace nyro::host {

ClipboardThread::ClipboardThread(Take take, Set set)
    : take_(std::move(take)), set_(std::move(set)), thread_([this] {
        while (auto job = jobs_.recv()) (*job)();
      }) {}

ClipboardThread::~ClipboardThread() {
  jobs_.close();
  thread_.join();
}

void ClipboardThread::take_change(std::function<void(std::optional<std::string>)> done) {
  jobs_.send([this, done = std::move(done)] { done(take_()); });
}

void ClipboardThread::set(std::string text, std::function<void(bool)> done) {
  jobs_.send([this, text = std::move(text), done = std::move(done)] { done(set_(text)); });
}

}  // namespace nyro::host
