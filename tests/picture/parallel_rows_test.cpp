// The row workers: every row once, in whole steps, run after run on the same threads.
#include "picture/parallel_rows.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nyro::picture
