#include "host/clipboard_thread.h"

#include <algorithm>
#include <utility>

namespace nyro::host {

ClipboardThread::ClipboardThread(Take take, Set set)
    : take_(std::move(take)), set_(std::move(set)), thread_([this] { run(); }) {}

ClipboardThread::~ClipboardThread() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ClipboardThread::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !jobs_.empty() || closed_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job.write) {
      job.written(set_(job.text));
    } else {
      job.taken(take_());
    }
  }
}

void ClipboardThread::take_change(std::function<void(std::optional<std::string>)> done) {
  {
    std::lock_guard lock(mu_);
    // A waiting read sees every change made before it runs, this one's too.
    if (closed_ || std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.write; }))
      return;
    Job job;
    job.taken = std::move(done);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ClipboardThread::set(std::string text, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // The waiting write goes; the new one takes its turn after a read asked for in between, so
    // that read still sees the clipboard before this text replaces it.
    std::erase_if(jobs_, [](const Job& j) { return j.write; });
    Job job;
    job.write = true;
    job.text = std::move(text);
    job.written = std::move(done);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::size_t ClipboardThread::waiting() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

}  // namespace nyro::host
