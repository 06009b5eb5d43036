// The logo mark, read from the embedded page's drawing of it.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace nyro::ui::native {

// Closed polygons of (x, y) points, each coordinate a fraction 0..1 of the mark's box.
using Polygon = std::vector<std::pair<float, float>>;
using Logo = std::vector<Polygon>;

// The polygons of the first path after class="mark" in page (empty when there is none). The
// path uses M, L and Z with whole numbers in a 1542 x 1353 box.
Logo parse_logo(std::string_view page);

}  // namespace nyro::ui::native
