#include "picture/parallel_rows.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace nyro::picture {

int default_threads() {
  // Half the cores, at most four: the encoder, capture and the rest of the host want the others.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

void parallel_rows(std::uint32_t rows, int threads, std::uint32_t step,
                   const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  step = std::max<std::uint32_t>(step, 1);
  const std::uint32_t units = (rows + step - 1) / step;
  const std::uint32_t parts = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(threads), 1,
                                                        std::max<std::uint32_t>(units, 1));
  if (parts <= 1) {
    body(0, rows);
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(parts - 1);
  for (std::uint32_t p = 1; p < parts; ++p) {
    const std::uint32_t first = std::min(rows, units * p / parts * step);
    const std::uint32_t last = std::min(rows, units * (p + 1) / parts * step);
    try {
      workers.emplace_back([&body, first, last] { body(first, last); });
    } catch (const std::system_error&) {
      body(first, last);  // no thread to be had: this part runs here
    }
  }
  body(0, std::min(rows, units / parts * step));
  for (auto& w : workers) w.join();
}

}  // namespace nyro::picture
