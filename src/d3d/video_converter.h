// Converting and scaling pictures between RGB and YCbCr, one converter per size and colour pair.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "d3d/device.h"
#include "d3d/fit_rect.h"
#include "d3d/texture.h"

namespace nyro::d3d {

// Colour-space words: which samples a picture holds and their range.
// RGB, full range 0-255 (BGRA desktop pictures, the player's presentation picture).
inline constexpr std::uint32_t kRgbFullRange = 0;
// YCbCr with the BT.709 matrix, studio range 16-235 (video): bit 2 and nominal range 1.
inline constexpr std::uint32_t kYcbcr709Studio = 20;

// One picture bound as the converter's input or output; made once per texture and kept for as
// long as the texture is reused.
struct InputView {
  Texture texture;
};
struct OutputView {
  Texture texture;
};

class ScaleEngine;

class VideoConverter {
 public:
  // A converter from in_width x in_height to out_width x out_height at fps frames per second
  // (0 counts as 1). in_space and out_space are colour-space words (kRgbFullRange or
  // kYcbcr709Studio); RGB pictures are BGRA, YCbCr pictures NV12, Yuv420 or Yuv444. The whole
  // input is scaled to the whole output until set_source_rect / set_dest_rect say otherwise.
  static Result<VideoConverter> create(const Device& device, const Context& context,
                                       std::uint32_t in_width, std::uint32_t in_height,
                                       std::uint32_t out_width, std::uint32_t out_height,
                                       std::uint32_t fps, std::uint32_t in_space,
                                       std::uint32_t out_space);

  VideoConverter(VideoConverter&&) noexcept;
  VideoConverter& operator=(VideoConverter&&) noexcept;
  ~VideoConverter();

  // A view of a texture of the input size in a format of the input colour space. Only
  // array slice 0 exists.
  Result<InputView> input_view(const Texture& texture, std::uint32_t array_slice = 0) const;
  // A view of a texture of the output size in a format of the output colour space.
  Result<OutputView> output_view(const Texture& texture) const;

  // One conversion: the source rectangle of the input, scaled into the destination rectangle of
  // the output; the rest of the output becomes opaque black.
  Status blt(const InputView& input, const OutputView& output);

  // The part of the input shown (clipped to the input) and where it lands in the output
  // (clipped to the output). An empty rectangle restores the whole picture.
  void set_source_rect(Rect rect);
  void set_dest_rect(Rect rect);

  std::uint32_t in_width() const { return in_width_; }
  std::uint32_t in_height() const { return in_height_; }
  std::uint32_t out_width() const { return out_width_; }
  std::uint32_t out_height() const { return out_height_; }
  std::uint32_t fps() const { return fps_; }
  std::uint32_t in_space() const { return in_space_; }
  std::uint32_t out_space() const { return out_space_; }

 private:
  VideoConverter() = default;
  int threads_ = 1;
  std::uint32_t in_width_ = 0, in_height_ = 0, out_width_ = 0, out_height_ = 0, fps_ = 1;
  std::uint32_t in_space_ = 0, out_space_ = 0;
  Rect source_{}, dest_{};
  std::unique_ptr<ScaleEngine> engine_;
};

}  // namespace nyro::d3d
