// Rows of an input picture that are still being written while their conversion has started: the
// writer says which rows it will write and how far it got, the conversion's work waits for the
// rows it reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "picture/converter.h"

namespace nyro::picture {

class RowGate {
 public:
  // The rows that will be written, in bands sorted by row; every other row is final already.
  // Starts a new picture: nothing of these bands is final yet.
  void plan(std::vector<RowSpan> bands);
  // Every row before `row` is final (the bands are written from the top down).
  void reach(std::int32_t row);
  // No more rows will come: whoever waits goes on, and knows the rows are not to be used.
  void abort();
  // Waits until rows [first, last) are final; false when the writing was aborted.
  bool wait(std::int32_t first, std::int32_t last);
  bool aborted() const;
  // How many are waiting now.
  int waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable moved_;
  std::vector<RowSpan> bands_;
  std::int32_t reached_ = 0;
  bool aborted_ = false;
  int waiting_ = 0;
};

}  // namespace nyro::picture
