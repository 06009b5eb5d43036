// A clock that moves only when a test says so.
#pragma once

#include <atomic>

#include "core/clock.h"

namespace nyro::test {

class FakeClock final : public Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration d) { ticks_ += d.count(); }
  template <class D>
  void advance(D d) {
    advance(std::chrono::duration_cast<duration>(d));
  }

 private:
  std::atomic<duration::rep> ticks_{duration(std::chrono::hours(1)).count()};
};

}  // namespace nyro::test
