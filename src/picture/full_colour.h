// RGB to full-colour (4:4:4) YCbCr at the same size, BT.709 studio range.
//
//   Y = 0.2126 R + 0.7152 G + 0.0722 B, U = (B - Y) / 1.8556, V = (R - Y) / 1.5748
//   (R, G, B in 0..1), stored as 16 + 219 Y, 128 + 224 U, 128 + 224 V rounded to the nearest.
// White is (235, 128, 128), black (16, 128, 128), red (63, 102, 240).
#pragma once

#include <cstdint>
#include <memory>

#include "picture/parallel_rows.h"
#include "picture/picture.h"

namespace nyro::picture {

class FullColour {
 public:
  // One conversion runs on up to threads threads (0 takes default_threads()), which start here
  // and end with the converter.
  explicit FullColour(int threads = 0);

  // Converts the top-left width x height pixels of a BGRA source into a Yuv444 target. Sizes
  // beyond either picture are cut to what both hold; a source or target of another format is
  // left alone.
  void convert(const Picture& source, const Picture& target, std::uint32_t width,
               std::uint32_t height) const;

 private:
  std::unique_ptr<RowWorkers> workers_;
};

}  // namespace nyro::picture
