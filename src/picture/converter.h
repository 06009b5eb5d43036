// Converting and scaling pictures between RGB and YCbCr, one converter per size and colour pair.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/rect.h"
#include "core/result.h"
#include "picture/picture.h"
#include "picture/row_span.h"

namespace nyro::picture {

// Colour-space words: which samples a picture holds and their range.
// RGB, full range 0-255 (BGRA desktop pictures, the player's presentation picture).
inline constexpr std::uint32_t kRgbFullRange = 0;
// YCbCr with the BT.709 matrix, studio range 16-235 (video): bit 2 and nominal range 1.
inline constexpr std::uint32_t kYcbcr709Studio = 20;

class RowGate;
class RowWorkers;
class Scaler;
struct Nv12Area;
struct ScaleSteps;

// Into how many bands of rows (at most `most`) libyuv's bilinear scaling of a plane from
// src_rows to dst_rows rows may be cut so that the bands together give the very bytes of one
// whole scaling; 1 when it may not be cut.
std::uint32_t y_scale_bands(std::uint32_t src_rows, std::uint32_t dst_rows, int most);

// Into how many bands (at most `most`) the whole desktop-to-video step with scaling (NV12 at the
// source size, then each plane scaled) may be cut, each band taking its own source row pairs
// through every step, so that the bands together give the bytes of the steps over whole
// pictures; 1 when it may not be cut.
std::uint32_t banded_scale_bands(std::uint32_t src_rows, std::uint32_t dst_rows, int most);

class Converter {
 public:
  // A converter from in_width x in_height to out_width x out_height. in_space and out_space are
  // colour-space words (kRgbFullRange or kYcbcr709Studio); RGB pictures are BGRA, YCbCr pictures
  // NV12, Yuv420 or Yuv444. One conversion runs on up to threads threads (0 takes
  // default_threads()); BGRA to NV12 (the desktop to the encoder) on row workers that start with
  // its first conversion and end with the converter. The whole input is scaled to the whole
  // output until set_source_rect / set_dest_rect say otherwise.
  static Result<Converter> create(std::uint32_t in_width, std::uint32_t in_height,
                                  std::uint32_t out_width, std::uint32_t out_height,
                                  std::uint32_t in_space, std::uint32_t out_space, int threads = 0);

  Converter(Converter&&) noexcept;
  Converter& operator=(Converter&&) noexcept;
  ~Converter();

  // One conversion: the source rectangle of src (a picture of the input size in a format of the
  // input colour space), scaled into the destination rectangle of dst (output size and colour
  // space); the rest of dst becomes opaque black.
  Status convert(const Picture& src, const Picture& dst);

  // The same result as convert, for a dst that this converter wrote last, with the same source
  // and destination rectangles, from an earlier src that differs from this one (and from the
  // src of every conversion since) only in the given input rows. Where each input row has an output
  // row of its own (BGRA to NV12 without scaling, covering the whole output) only the rows that
  // hold changed pixels are converted again; BGRA to NV12 with scaling converts only those rows
  // before scaling everything; otherwise the whole picture is converted.
  Status convert_rows(const Picture& src, const Picture& dst, const std::vector<RowSpan>& changed);

  // Whether start_following can convert with the rectangles as they are set: BGRA to NV12 without
  // scaling, or with a scaling that may be cut into bands.
  bool follows_rows() const;
  // Whether following is worth it when `rows` input rows are being written: with scaling always
  // (everything is scaled again), else only for many rows, as waking the workers for a few costs
  // more than it saves.
  bool worth_following(std::int32_t rows) const;
  // Starts the conversion that convert (changed null) or convert_rows (changed) would do while src
  // is still being written: the row workers take it in small pieces from the top, and each piece
  // first waits at gate for the input rows it reads. Returns at once; finish() waits for the
  // end, and the gate must be brought to its end or aborted before that. Only where
  // follows_rows(); src and dst must live until finish().
  Status start_following(const Picture& src, const Picture& dst,
                         const std::vector<RowSpan>* changed, RowGate& gate);
  // Waits for the conversion start_following began. A failure when the gate was aborted: dst is
  // then unfinished and needs a whole conversion.
  Status finish();

  // The part of the input shown (clipped to the input) and where it lands in the output
  // (clipped to the output). An empty rectangle restores the whole picture.
  void set_source_rect(Rect rect);
  void set_dest_rect(Rect rect);

  // Whether the whole input goes unscaled to the whole output, so that a conversion between two
  // pictures of one format copies the pixels as they are.
  bool one_to_one() const;

  std::uint32_t in_width() const { return in_width_; }
  std::uint32_t in_height() const { return in_height_; }
  std::uint32_t out_width() const { return out_width_; }
  std::uint32_t out_height() const { return out_height_; }
  std::uint32_t in_space() const { return in_space_; }
  std::uint32_t out_space() const { return out_space_; }

 private:
  Converter() = default;
  Status check(const Picture& picture, const char* side, std::uint32_t width, std::uint32_t height,
               std::uint32_t space) const;
  // The desktop-to-video path: BGRA to NV12, scaled first (in RGB) when the sizes differ.
  // changed: nothing for a whole conversion, else the rows as convert_rows takes them.
  Status convert_some(const Picture& src, const Picture& dst, const std::vector<RowSpan>* changed);
  // gate: start the work on the workers as start_following does instead of doing it now.
  Status to_nv12(const Picture& src, Rect src_rect, const Picture& dst, Rect dst_rect,
                 const std::vector<RowSpan>* changed, RowGate* gate = nullptr);
  // to_nv12's steps. target: the source rectangle of the input and the destination rectangle of
  // the output, at the destination size.
  // Same sizes: the row pairs straight into the output.
  Status to_nv12_unscaled(const Nv12Area& target, std::int32_t src_top, Rect dst_rect,
                          const std::vector<RowSpan>* changed, RowGate* gate);
  // Different sizes: into mid_ at the source size, then each plane scaled.
  Status to_nv12_scaled(const Nv12Area& target, Rect src_rect, const std::vector<RowSpan>* changed,
                        RowGate* gate);
  // The scaling cut into bands that each go through every step on one worker.
  Status scale_in_bands(const ScaleSteps& steps, std::uint32_t bands, std::int32_t src_top,
                        bool only_changed, const std::vector<RowSpan>& stale_pairs, RowGate* gate);
  // The scaling step by step over whole planes.
  void scale_whole(const ScaleSteps& steps, bool only_changed,
                   const std::vector<RowSpan>& stale_pairs);
  // Every row pair of area, shared among the workers.
  void convert_all_pairs(const Nv12Area& area);
  // Row pairs [first_pair, last_pair) of area, on the workers when there are enough of them.
  void convert_pair_range(const Nv12Area& area, std::uint32_t first_pair, std::uint32_t last_pair);
  int threads_ = 1;
  std::uint32_t in_width_ = 0, in_height_ = 0, out_width_ = 0, out_height_ = 0;
  std::uint32_t in_space_ = 0, out_space_ = 0;
  Rect source_{}, dest_{};
  std::unique_ptr<Scaler> scaler_;
  std::unique_ptr<RowWorkers> workers_;  // to_nv12's threads
  // to_nv12 with scaling: NV12 at the source rectangle's size, its chroma as planes, and the
  // chroma planes at the destination rectangle's size.
  Picture mid_, mid_planes_, small_planes_;
  // mid_ holds the conversion of the input at the last conversion, of this source rectangle.
  bool mid_current_ = false;
  Rect mid_rect_{};
  // The conversion start_following began: the work of one piece, and the gate it waits at.
  std::function<void(std::uint32_t)> following_;
  RowGate* gate_ = nullptr;
};

}  // namespace nyro::picture
