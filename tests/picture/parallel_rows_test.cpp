// The row workers: every row once, in whole steps, run after run on the same threads.
#include "picture/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nyro::picture {
namespace {

TEST(RowWorkers, EveryRowOnceInWholeStepsRunAfterRun) {
  struct Case {
    int threads;
    std::uint32_t rows, step;
  };
  const Case cases[] = {
      {1, 100, 16}, {4, 1080, 16}, {4, 3, 16},  // fewer steps than threads
      {3, 0, 16},   {8, 17, 1},    {4, 1081, 2},
  };
  for (const Case& c : cases) {
    RowWorkers workers(c.threads);
    EXPECT_GE(workers.threads(), 1);
    EXPECT_LE(workers.threads(), c.threads);
    for (int run = 0; run < 50; ++run) {  // the same helpers serve run after run
      std::mutex mu;
      std::vector<int> seen(c.rows, 0);
      std::set<std::thread::id> threads;
      workers.run(c.rows, c.step, [&](std::uint32_t first, std::uint32_t last) {
        std::lock_guard lock(mu);
        EXPECT_EQ(first % c.step, 0u);
        EXPECT_LE(last, c.rows);
        for (std::uint32_t r = first; r < last; ++r) ++seen[r];
        threads.insert(std::this_thread::get_id());
      });
      for (std::uint32_t r = 0; r < c.rows; ++r) {
        ASSERT_EQ(seen[r], 1) << "row " << r << " of " << c.rows << ", run " << run;
      }
      EXPECT_LE(threads.size(), static_cast<std::size_t>(workers.threads()));
    }
  }
}

// Started work runs on the early helpers while the caller does something else; the caller and
// the other helpers join in when it waits, and every unit is done once, start after start.
// Without helpers, or with none let in early, it all runs in the wait.
TEST(RowWorkers, StartedWorkRunsWhileTheCallerIsBusy) {
  struct Case {
    int threads, early;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{4, 1}, Case{4, 3}, Case{4, 0}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.early << " early");
    RowWorkers workers(c.threads);
    for (const std::uint32_t units : {0u, 1u, 3u, 40u}) {
      for (int round = 0; round < 20; ++round) {
        std::mutex mu;
        std::condition_variable cv;
        bool busy = true;  // the caller is still busy
        bool first_begun = false;
        std::vector<int> done(units, 0);
        const std::function<void(std::uint32_t)> body = [&](std::uint32_t unit) {
          std::unique_lock lock(mu);
          if (unit == 0) {
            first_begun = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !busy; });
          }
          ++done[unit];
        };
        workers.start(units, &body, c.early);
        if (workers.threads() > 1 && c.early > 0 && units > 0) {
          std::unique_lock lock(mu);
          ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first_begun; }))
              << "the helpers did not start the work";
        }
        {
          std::lock_guard lock(mu);
          busy = false;
        }
        cv.notify_all();
        workers.wait();
        for (std::uint32_t u = 0; u < units; ++u) ASSERT_EQ(done[u], 1) << "unit " << u;
      }
    }
    // A run still works after started work.
    std::atomic<std::uint32_t> rows{0};
    workers.run(100, 8, [&](std::uint32_t first, std::uint32_t last) { rows += last - first; });
    EXPECT_EQ(rows.load(), 100u);
  }
}

}  // namespace
}  // namespace nyro::picture
