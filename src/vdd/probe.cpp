#include <cstdio>

#include "vdd/run.h"

namespace nyro::vdd {

void probe(std::uint32_t /*width*/, std::uint32_t /*height*/, std::uint64_t /*hold_seconds*/) {
  std::fputs("NYRO: the virtual-screen diagnostic is not built yet\n", stderr);
}

}  // namespace nyro::vdd
