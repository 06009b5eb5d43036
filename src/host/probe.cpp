/*
 * Both probe entry points here print a single not-built-yet line on standard error.
 */
#include <cstdio>

#include "main/roles.h"

namespace nyro::host {

void probe_codecs() { std::fputs("NYRO: the encoder probe is not built yet\n", stderr); }

void test444() { std::fputs("NYRO: the full-colour self-test is not built yet\n", stderr); }

}  // namespace nyro::host
