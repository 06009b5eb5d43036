// Runs a loop over picture rows on several threads that live as long as their owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nyro::picture {

// The number of threads one conversion of the host's pipeline uses when nothing else is asked.
int default_threads();

// A fixed set of helper threads for row loops, started once and joined when the pool goes, so a
// conversion per frame costs a wake-up instead of a thread start. One caller at a time.
class RowWorkers {
 public:
  // Up to threads threads in all, the caller's own among them (threads - 1 helpers; fewer when
  // the system gives no more).
  explicit RowWorkers(int threads);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // The threads one run may use, the caller's included.
  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls body(first, last) on row ranges that together cover 0..rows, the first on the
  // caller's thread and the others on helpers; returns when all are done. Ranges start at
  // multiples of step.
  void run(std::uint32_t rows, std::uint32_t step,
           const std::function<void(std::uint32_t, std::uint32_t)>& body);

  // Starts body(unit) for units 0..units-1 on up to `early` helpers and returns at once: the
  // helpers take the units one at a time in order, so the early units are done first. body must
  // live until wait(). With no helpers nothing runs before wait().
  void start(std::uint32_t units, const std::function<void(std::uint32_t)>* body, int early);
  // Lets every helper and the caller's thread take units of the started work; returns when every
  // unit is done. Does nothing when no work was started.
  void wait();

 private:
  void helper(std::uint32_t index);

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::uint64_t job_ = 0;  // counts the runs; a helper works once per new value
  bool stop_ = false;
  const std::function<void(std::uint32_t, std::uint32_t)>* body_ = nullptr;
  std::uint32_t rows_ = 0, units_ = 0, parts_ = 0, step_ = 1;
  std::uint32_t left_ = 0;  // helpers' parts of the current run not yet finished
  // The started work: its body (null when none), its units, the next unit to take and how many
  // helpers are taking units.
  const std::function<void(std::uint32_t)>* unit_body_ = nullptr;
  std::uint32_t units_total_ = 0;
  std::uint32_t admitted_ = 0;  // helpers 1..admitted_ take units
  std::atomic<std::uint32_t> next_unit_{0};
  std::uint32_t taking_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace nyro::picture
