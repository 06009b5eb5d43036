// Runs a loop over picture rows on several threads.
#pragma once

#include <cstdint>
#include <functional>

namespace nyro::picture {

// The number of threads one conversion of the host's pipeline uses when nothing else is asked.
int default_threads();

// Calls body(first, last) on row ranges that together cover 0..rows, on up to threads threads
// (the caller's own among them). Ranges start at multiples of step.
void parallel_rows(std::uint32_t rows, int threads, std::uint32_t step,
                   const std::function<void(std::uint32_t, std::uint32_t)>& body);

}  // namespace nyro::picture
