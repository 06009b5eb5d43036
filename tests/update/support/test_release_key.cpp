// Test programs trust the test release key: this replaces the build's release_key.cpp.
#include "update/release_key.h"

namespace nyro::update {

extern const std::string_view kReleaseKey =
    "a53fe9cb4eaa47678132f6e7f6f172a90cd17d79e418dccb3f9f7b6fb78791ec";

}  // namespace nyro::update
