#include "picture/parallel_rows.h"

#include <algorithm>
#include <system_error>

namespace nyro::picture {
namespace {

// Rows of part p of parts, in whole units of step rows.
std::pair<std::uint32_t, std::uint32_t> part_rows(std::uint32_t rows, std::uint32_t units,
                                                  std::uint32_t step, std::uint32_t parts,
                                                  std::uint32_t p) {
  const auto at = [&](std::uint32_t q) {
    return std::min<std::uint64_t>(rows, std::uint64_t{units} * q / parts * step);
  };
  return {static_cast<std::uint32_t>(at(p)), static_cast<std::uint32_t>(at(p + 1))};
}

}  // namespace

int default_threads() {
  // Half the cores, at most four: the encoder, capture and the rest of the host want the others.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

RowWorkers::RowWorkers(int threads) {
  const int helpers = std::max(threads, 1) - 1;
  helpers_.reserve(static_cast<std::size_t>(helpers));
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back(&RowWorkers::helper, this, static_cast<std::uint32_t>(i + 1));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the work
    }
  }
}

RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& h : helpers_) h.join();
}

void RowWorkers::run(std::uint32_t rows, std::uint32_t step,
                     const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  step = std::max<std::uint32_t>(step, 1);
  const std::uint32_t units = (rows + step - 1) / step;
  const std::uint32_t parts =
      std::clamp<std::uint32_t>(static_cast<std::uint32_t>(threads()), 1, std::max(units, 1u));
  if (parts <= 1) {
    body(0, rows);
    return;
  }
  {
    std::lock_guard lock(mu_);
    body_ = &body;
    rows_ = rows;
    units_ = units;
    step_ = step;
    parts_ = parts;
    left_ = parts - 1;
    ++job_;
  }
  wake_.notify_all();
  const auto [first, last] = part_rows(rows, units, step, parts, 0);
  body(first, last);
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return left_ == 0; });
  body_ = nullptr;
}

void RowWorkers::start(std::uint32_t units, const std::function<void(std::uint32_t)>* body,
                       int early) {
  {
    std::lock_guard lock(mu_);
    unit_body_ = body;
    units_total_ = units;
    admitted_ = static_cast<std::uint32_t>(std::max(early, 0));
    next_unit_.store(0);
    parts_ = 0;  // no parts of a run for the helpers
    ++job_;
  }
  if (!helpers_.empty() && units > 0) wake_.notify_all();
}

void RowWorkers::wait() {
  const std::function<void(std::uint32_t)>* body = nullptr;
  std::uint32_t units = 0;
  {
    std::lock_guard lock(mu_);
    body = unit_body_;
    units = units_total_;
    if (body != nullptr && admitted_ < helpers_.size()) {
      // The helpers kept out so far join in: a new turn for them.
      admitted_ = static_cast<std::uint32_t>(helpers_.size());
      ++job_;
      wake_.notify_all();
    }
  }
  if (body == nullptr) return;
  for (std::uint32_t unit = next_unit_.fetch_add(1); unit < units; unit = next_unit_.fetch_add(1)) {
    (*body)(unit);
  }
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return taking_ == 0; });
  // A helper that wakes from now on finds no work.
  unit_body_ = nullptr;
}

void RowWorkers::helper(std::uint32_t index) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || job_ != seen; });
    if (stop_) return;
    seen = job_;
    if (unit_body_ != nullptr) {
      if (index > admitted_) continue;  // not yet let in
      const auto* body = unit_body_;
      const std::uint32_t units = units_total_;
      ++taking_;
      lock.unlock();
      for (std::uint32_t unit = next_unit_.fetch_add(1); unit < units;
           unit = next_unit_.fetch_add(1)) {
        (*body)(unit);
      }
      lock.lock();
      if (--taking_ == 0) done_.notify_all();
      continue;
    }
    if (index >= parts_) continue;  // this run has fewer parts than helpers
    const auto* body = body_;
    const auto [first, last] = part_rows(rows_, units_, step_, parts_, index);
    lock.unlock();
    (*body)(first, last);
    lock.lock();
    if (--left_ == 0) done_.notify_all();
  }
}

}  // namespace nyro::picture
