#include "picture/converter.h"

#include <algorithm>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "picture/black.h"
#include "picture/nv12_rows.h"
#include "picture/parallel_rows.h"
#include "picture/row_gate.h"
#include "picture/scaler.h"

namespace nyro::picture {
namespace {

// Fewer row pairs than this are converted on the calling thread.
constexpr std::uint32_t kPairsWorthSharing = 64;
// A conversion that follows its input being written goes in pieces of this many row pairs, or,
// when scaling, in up to this many bands: small pieces, so that little is left to do once the
// last input rows are in.
constexpr std::uint32_t kFollowingPairs = 16;
constexpr int kFollowingBands = 12;
// Helpers that convert while the input is read without scaling. Converting is then about as
// cheap as the copy that writes the input, and more helpers beside that copy slowed it down by
// more than they saved (measured on a 1920x1080 X display); the others join once it is read.
// Scaling costs more per row, and every helper pays its way there.
constexpr int kFollowingHelpersUnscaled = 1;

// The row pairs [first, last) that hold the changed rows of a source rectangle whose rows are
// [top, top + rows): clipped to it, widened to whole pairs (a pair's chroma comes from both its
// rows), sorted and joined where they meet, so each pair is converted once.
std::vector<RowSpan> changed_pairs(const std::vector<RowSpan>& changed, std::int32_t top,
                                   std::int32_t rows) {
  std::vector<RowSpan> pairs;
  for (const RowSpan& span : changed) {
    const std::int32_t first = std::clamp(span.first - top, 0, rows);
    const std::int32_t last = std::clamp(span.last - top, 0, rows);
    if (first < last) pairs.push_back({first / 2, (last + 1) / 2});
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (const RowSpan& span : pairs) {
    if (kept > 0 && span.first <= pairs[kept - 1].last) {
      pairs[kept - 1].last = std::max(pairs[kept - 1].last, span.last);
    } else {
      pairs[kept++] = span;
    }
  }
  pairs.resize(kept);
  return pairs;
}

bool space_known(std::uint32_t space) { return space == kRgbFullRange || space == kYcbcr709Studio; }

bool format_fits(PixelFormat format, std::uint32_t space) {
  return is_yuv(format) == (space == kYcbcr709Studio);
}

bool subsampled(PixelFormat format) {
  return format == PixelFormat::Nv12 || format == PixelFormat::Yuv420;
}

// Clips rect to the picture; an empty rectangle stands for the whole picture.
Rect effective(Rect rect, std::uint32_t width, std::uint32_t height) {
  const Rect whole{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (rect.width() <= 0 || rect.height() <= 0) return whole;
  rect.left = std::clamp(rect.left, 0, whole.right);
  rect.right = std::clamp(rect.right, 0, whole.right);
  rect.top = std::clamp(rect.top, 0, whole.bottom);
  rect.bottom = std::clamp(rect.bottom, 0, whole.bottom);
  return rect;
}

// Chroma of 4:2:0 pictures covers 2x2 pixels: rectangles start on even pixels.
Rect even_start(Rect rect, PixelFormat format) {
  if (subsampled(format)) {
    rect.left &= ~1;
    rect.top &= ~1;
  }
  return rect;
}

// Whether libyuv's bilinear scaling of a plane from src_rows to dst_rows rows, cut into `bands`
// equal bands of output rows (and the matching source rows), gives the very bytes of one whole
// scaling. libyuv steps through the source rows in 16.16 fixed point: a band starts on the very
// row and phase of the whole scaling when the step is exact and every band start is a whole row.
// That holds when shrinking or keeping the height; an enlargement steps by
// (src_rows - 1) / (dst_rows - 1), which differs from band to whole, so it is never cut.
bool cuts_exactly(std::uint32_t src_rows, std::uint32_t dst_rows, std::uint32_t bands) {
  if (dst_rows == 0 || dst_rows > src_rows || bands == 0) return false;
  if (((std::uint64_t{src_rows} << 16) % dst_rows) != 0) return false;
  if (dst_rows % bands != 0) return false;
  return (std::uint64_t{dst_rows / bands} * src_rows) % dst_rows == 0;
}

}  // namespace

std::uint32_t y_scale_bands(std::uint32_t src_rows, std::uint32_t dst_rows, int most) {
  for (std::uint32_t bands = static_cast<std::uint32_t>(std::max(most, 1)); bands > 1; --bands) {
    if (dst_rows / bands < 16) continue;
    if (cuts_exactly(src_rows, dst_rows, bands)) return bands;
  }
  return 1;
}

std::uint32_t banded_scale_bands(std::uint32_t src_rows, std::uint32_t dst_rows, int most) {
  // Each band converts its own source row pairs: band starts fall on even source rows, and the
  // chroma planes (half the rows) are cut at the matching rows, exactly as well.
  if (src_rows % 2 != 0 || dst_rows % 2 != 0) return 1;
  for (std::uint32_t bands = static_cast<std::uint32_t>(std::max(most, 1)); bands > 1; --bands) {
    if (src_rows % (2 * bands) != 0 || dst_rows / 2 / bands < 8) continue;
    if (cuts_exactly(src_rows, dst_rows, bands) &&
        cuts_exactly(src_rows / 2, dst_rows / 2, bands)) {
      return bands;
    }
  }
  return 1;
}

Result<Converter> Converter::create(std::uint32_t in_width, std::uint32_t in_height,
                                    std::uint32_t out_width, std::uint32_t out_height,
                                    std::uint32_t in_space, std::uint32_t out_space, int threads) {
  if (in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0) {
    return fail("video converter of an empty size");
  }
  if (!space_known(in_space) || !space_known(out_space)) {
    return fail("unsupported colour space " +
                std::to_string(space_known(in_space) ? out_space : in_space));
  }
  if (threads < 0) return fail("thread count below zero");
  Converter c;
  c.threads_ = threads == 0 ? default_threads() : threads;
  c.in_width_ = in_width;
  c.in_height_ = in_height;
  c.out_width_ = out_width;
  c.out_height_ = out_height;
  c.in_space_ = in_space;
  c.out_space_ = out_space;
  return c;
}

Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;
Converter::~Converter() {
  if (following_) {
    gate_->abort();
    workers_->wait();
  }
}

Status Converter::check(const Picture& picture, const char* side, std::uint32_t width,
                        std::uint32_t height, std::uint32_t space) const {
  const std::string what = side;
  if (!picture) return fail(what + ": missing picture");
  if (!format_fits(picture.format(), space)) {
    return fail(what + ": " + format_name(picture.format()) + " does not match the " + what +
                " colour space");
  }
  if (picture.width() != width || picture.height() != height) {
    return fail(what + ": picture size differs from the converter's " + what + " size");
  }
  return {};
}

bool Converter::one_to_one() const {
  const Rect whole_in{0, 0, static_cast<std::int32_t>(in_width_),
                      static_cast<std::int32_t>(in_height_)};
  return in_width_ == out_width_ && in_height_ == out_height_ &&
         effective(source_, in_width_, in_height_) == whole_in &&
         effective(dest_, out_width_, out_height_) == whole_in;
}

void Converter::set_source_rect(Rect rect) {
  source_ = rect;
  mid_current_ = false;
}
void Converter::set_dest_rect(Rect rect) {
  dest_ = rect;
  mid_current_ = false;
}

Status Converter::convert(const Picture& src, const Picture& dst) {
  return convert_some(src, dst, nullptr);
}

Status Converter::convert_some(const Picture& src, const Picture& dst,
                               const std::vector<RowSpan>* changed) {
  // The workers and the intermediate pictures belong to the running one until finish.
  if (following_) return fail("a conversion is still running");
  if (Status s = check(src, "input", in_width_, in_height_, in_space_); !s) return s;
  if (Status s = check(dst, "output", out_width_, out_height_, out_space_); !s) return s;
  const Rect src_rect = even_start(effective(source_, in_width_, in_height_), src.format());
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), dst.format());
  const bool covers = dst_rect == Rect{0, 0, static_cast<std::int32_t>(out_width_),
                                       static_cast<std::int32_t>(out_height_)};
  if (!covers) fill_black(dst);
  if (src_rect.width() <= 0 || src_rect.height() <= 0 || dst_rect.width() <= 0 ||
      dst_rect.height() <= 0) {
    return {};
  }
  if (src.format() == PixelFormat::Bgra && dst.format() == PixelFormat::Nv12) {
    return to_nv12(src, src_rect, dst, dst_rect, changed);
  }
  const ScaleShape shape{src.format(),
                         static_cast<std::uint32_t>(src_rect.width()),
                         static_cast<std::uint32_t>(src_rect.height()),
                         dst.format(),
                         static_cast<std::uint32_t>(dst_rect.width()),
                         static_cast<std::uint32_t>(dst_rect.height())};
  if (!scaler_ || !(scaler_->shape() == shape)) {
    scaler_.reset();
    auto made = Scaler::create(shape, threads_);
    if (!made) return made.take_error();
    scaler_ = std::move(*made);
  }
  return scaler_->run(src, src_rect, dst, dst_rect);
}

Status Converter::convert_rows(const Picture& src, const Picture& dst,
                               const std::vector<RowSpan>& changed) {
  // The workers and the intermediate pictures belong to the running one until finish.
  if (following_) return fail("a conversion is still running");
  if (Status s = check(src, "input", in_width_, in_height_, in_space_); !s) return s;
  if (Status s = check(dst, "output", out_width_, out_height_, out_space_); !s) return s;
  const Rect src_rect = even_start(effective(source_, in_width_, in_height_), src.format());
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), dst.format());
  const Rect whole_out{0, 0, static_cast<std::int32_t>(out_width_),
                       static_cast<std::int32_t>(out_height_)};
  const bool row_for_row = src.format() == PixelFormat::Bgra && dst.format() == PixelFormat::Nv12 &&
                           dst_rect == whole_out && src_rect.width() == dst_rect.width() &&
                           src_rect.height() == dst_rect.height();
  if (!row_for_row) return convert_some(src, dst, &changed);
  const Plane in = src.plane(0);
  const Plane y = dst.plane(0), uv = dst.plane(1);
  const Nv12Area area{in.data + static_cast<std::ptrdiff_t>(in.stride) * src_rect.top +
                          static_cast<std::ptrdiff_t>(src_rect.left) * 4,
                      in.stride,
                      y.data,
                      y.stride,
                      uv.data,
                      uv.stride,
                      out_width_,
                      out_height_};
  for (const RowSpan& pairs : changed_pairs(changed, src_rect.top, whole_out.bottom)) {
    convert_pair_range(area, static_cast<std::uint32_t>(pairs.first),
                       static_cast<std::uint32_t>(pairs.last));
  }
  return {};
}

bool Converter::follows_rows() const {
  if (in_space_ != kRgbFullRange || out_space_ != kYcbcr709Studio) return false;
  const Rect src_rect = effective(source_, in_width_, in_height_);
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), PixelFormat::Nv12);
  if (src_rect.width() <= 0 || src_rect.height() <= 0 || dst_rect.width() <= 0 ||
      dst_rect.height() <= 0) {
    return false;
  }
  if (src_rect.width() == dst_rect.width() && src_rect.height() == dst_rect.height()) return true;
  return banded_scale_bands(static_cast<std::uint32_t>(src_rect.height()),
                            static_cast<std::uint32_t>(dst_rect.height()), kFollowingBands) > 1;
}

bool Converter::worth_following(std::int32_t rows) const {
  const Rect src_rect = effective(source_, in_width_, in_height_);
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), PixelFormat::Nv12);
  const bool scaled =
      src_rect.width() != dst_rect.width() || src_rect.height() != dst_rect.height();
  return scaled || rows >= static_cast<std::int32_t>(2 * kPairsWorthSharing);
}

Status Converter::start_following(const Picture& src, const Picture& dst,
                                  const std::vector<RowSpan>* changed, RowGate& gate) {
  if (following_) return fail("a conversion is still running");
  if (Status s = check(src, "input", in_width_, in_height_, in_space_); !s) return s;
  if (Status s = check(dst, "output", out_width_, out_height_, out_space_); !s) return s;
  if (src.format() != PixelFormat::Bgra || dst.format() != PixelFormat::Nv12 || !follows_rows()) {
    return fail("this conversion cannot run while its input is being read");
  }
  const Rect src_rect = effective(source_, in_width_, in_height_);
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), dst.format());
  if (dst_rect !=
      Rect{0, 0, static_cast<std::int32_t>(out_width_), static_cast<std::int32_t>(out_height_)}) {
    fill_black(dst);
  }
  return to_nv12(src, src_rect, dst, dst_rect, changed, &gate);
}

Status Converter::finish() {
  if (!following_) return {};
  workers_->wait();
  following_ = nullptr;
  const bool aborted = gate_->aborted();
  gate_ = nullptr;
  if (aborted) {
    // Some of mid_ may be converted from rows that were never read whole.
    mid_current_ = false;
    return fail("the picture was not read whole");
  }
  return {};
}

void Converter::convert_pair_range(const Nv12Area& area, std::uint32_t first_pair,
                                   std::uint32_t last_pair) {
  // A band of many rows (a screen that changed whole) is shared among the workers like a whole
  // conversion; a few rows stay on this thread, where waking a worker would cost more than it
  // saves. Each pair is converted once either way, so the bytes are those of one pass.
  if (last_pair - first_pair < kPairsWorthSharing) {
    bgra_to_nv12_rows(area, first_pair, last_pair);
    return;
  }
  if (!workers_) workers_ = std::make_unique<RowWorkers>(threads_);
  workers_->run(last_pair - first_pair, 8, [&](std::uint32_t first, std::uint32_t last) {
    bgra_to_nv12_rows(area, first_pair + first, first_pair + last);
  });
}

}  // namespace nyro::picture

namespace nyro::picture {

// Where the steps of one BGRA-to-NV12 conversion with scaling read and write: the input goes
// into mid_ (NV12 at the source rectangle's size), its chroma into planes, those planes are
// scaled to the destination rectangle's size, and Y and the merged chroma land in dst.
struct ScaleSteps {
  Nv12Area mid_area;  // the input rows into mid_
  Plane my, muv;      // mid_
  Plane mu, mv;       // mid_'s chroma as planes
  Plane su, sv;       // the chroma planes at the destination rectangle's size
  std::uint8_t* y_to = nullptr;
  int y_stride = 0;
  std::uint8_t* uv_to = nullptr;
  int uv_stride = 0;
  std::uint32_t sw = 0, sh = 0, dw = 0, dh = 0;  // source and destination rectangle sizes
  int scw = 0, sch = 0, dcw = 0, dch = 0;        // their chroma sizes
};

namespace {

constexpr auto kFilter = libyuv::kFilterBilinear;

// The pieces of at most kFollowingPairs row pairs that cover ranges, from the top.
std::vector<std::pair<std::uint32_t, std::uint32_t>> following_pieces(
    const std::vector<RowSpan>& ranges) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  for (const RowSpan& range : ranges) {
    const auto end = static_cast<std::uint32_t>(range.last);
    for (auto p = static_cast<std::uint32_t>(range.first); p < end; p += kFollowingPairs) {
      pieces.emplace_back(p, std::min(end, p + kFollowingPairs));
    }
  }
  return pieces;
}

// One band of rows (of `bands`) through every step: conversion into mid_ (with only_changed,
// of its stale pairs alone), chroma split, scaling, chroma merge. With keeps_bands a band none of
// whose pairs is stale is left as dst holds it.
void scale_band(const ScaleSteps& s, std::uint32_t band, std::uint32_t bands, bool only_changed,
                const std::vector<RowSpan>& stale_pairs, bool keeps_bands) {
  const std::uint32_t s0 = s.sh * band / bands, s1 = s.sh * (band + 1) / bands;
  const std::uint32_t d0 = s.dh * band / bands, d1 = s.dh * (band + 1) / bands;
  const std::uint32_t p0 = s0 / 2, p1 = s1 / 2;
  if (!only_changed) {
    bgra_to_nv12_rows(s.mid_area, p0, p1);
  } else {
    bool any = false;
    for (const RowSpan& pairs : stale_pairs) {
      const std::uint32_t a = std::max(p0, static_cast<std::uint32_t>(pairs.first));
      const std::uint32_t b = std::min(p1, static_cast<std::uint32_t>(pairs.last));
      if (a < b) {
        bgra_to_nv12_rows(s.mid_area, a, b);
        any = true;
      }
    }
    if (!any && keeps_bands) return;
  }
  const Plane &my = s.my, &muv = s.muv, &mu = s.mu, &mv = s.mv, &su = s.su, &sv = s.sv;
  const auto c0 = static_cast<std::ptrdiff_t>(p0), c1 = static_cast<std::ptrdiff_t>(p1);
  const std::ptrdiff_t e0 = d0 / 2, e1 = d1 / 2;
  libyuv::SplitUVPlane(muv.data + muv.stride * c0, muv.stride, mu.data + mu.stride * c0, mu.stride,
                       mv.data + mv.stride * c0, mv.stride, s.scw, static_cast<int>(c1 - c0));
  libyuv::ScalePlane(my.data + static_cast<std::ptrdiff_t>(my.stride) * s0, my.stride,
                     static_cast<int>(s.sw), static_cast<int>(s1 - s0),
                     s.y_to + static_cast<std::ptrdiff_t>(s.y_stride) * d0, s.y_stride,
                     static_cast<int>(s.dw), static_cast<int>(d1 - d0), kFilter);
  libyuv::ScalePlane(mu.data + mu.stride * c0, mu.stride, s.scw, static_cast<int>(c1 - c0),
                     su.data + su.stride * e0, su.stride, s.dcw, static_cast<int>(e1 - e0),
                     kFilter);
  libyuv::ScalePlane(mv.data + mv.stride * c0, mv.stride, s.scw, static_cast<int>(c1 - c0),
                     sv.data + sv.stride * e0, sv.stride, s.dcw, static_cast<int>(e1 - e0),
                     kFilter);
  libyuv::MergeUVPlane(su.data + su.stride * e0, su.stride, sv.data + sv.stride * e0, sv.stride,
                       s.uv_to + s.uv_stride * e0, s.uv_stride, s.dcw, static_cast<int>(e1 - e0));
}

Status ensure_picture(Picture& p, std::uint32_t w, std::uint32_t h, PixelFormat f) {
  if (p && p.width() == w && p.height() == h) return {};
  auto made = allocate_picture(w, h, f);
  if (!made) return made.take_error();
  p = std::move(*made);
  return {};
}

}  // namespace

Status Converter::to_nv12(const Picture& src, Rect src_rect, const Picture& dst, Rect dst_rect,
                          const std::vector<RowSpan>* changed, RowGate* gate) {
  const Plane in = src.plane(0);
  const Plane y = dst.plane(0), uv = dst.plane(1);
  // The source rectangle of src and the destination rectangle of dst, at the destination size.
  const Nv12Area target{
      in.data + static_cast<std::ptrdiff_t>(in.stride) * src_rect.top +
          static_cast<std::ptrdiff_t>(src_rect.left) * 4,
      in.stride,
      y.data + static_cast<std::ptrdiff_t>(y.stride) * dst_rect.top + dst_rect.left,
      y.stride,
      uv.data + static_cast<std::ptrdiff_t>(uv.stride) * (dst_rect.top / 2) + dst_rect.left,
      uv.stride,
      static_cast<std::uint32_t>(dst_rect.width()),
      static_cast<std::uint32_t>(dst_rect.height())};
  const bool scale = src_rect.width() != dst_rect.width() || src_rect.height() != dst_rect.height();
  if (!workers_) workers_ = std::make_unique<RowWorkers>(threads_);
  if (!scale) return to_nv12_unscaled(target, src_rect.top, dst_rect, changed, gate);
  return to_nv12_scaled(target, src_rect, changed, gate);
}

void Converter::convert_all_pairs(const Nv12Area& area) {
  // Row pairs of a conversion, in parts of 8 pairs, shared among the workers.
  workers_->run((area.height + 1) / 2, 8, [&](std::uint32_t first, std::uint32_t last) {
    bgra_to_nv12_rows(area, first, last);
  });
}

Status Converter::to_nv12_unscaled(const Nv12Area& area, std::int32_t src_top, Rect dst_rect,
                                   const std::vector<RowSpan>* changed, RowGate* gate) {
  if (gate == nullptr) {
    convert_all_pairs(area);
    return {};
  }
  // The row pairs to convert: those of the changed rows where each input row has an output row
  // of its own, else all of them; joined where they meet, so no pair is written twice at once.
  const auto all_pairs = static_cast<std::int32_t>((area.height + 1) / 2);
  const bool row_for_row = dst_rect == Rect{0, 0, static_cast<std::int32_t>(out_width_),
                                            static_cast<std::int32_t>(out_height_)};
  const std::vector<RowSpan> ranges = changed != nullptr && row_for_row
                                          ? changed_pairs(*changed, src_top, dst_rect.height())
                                          : std::vector<RowSpan>{{0, all_pairs}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces = following_pieces(ranges);
  const auto units = static_cast<std::uint32_t>(pieces.size());
  following_ = [area, pieces = std::move(pieces), gate, top = src_top](std::uint32_t unit) {
    const std::uint32_t first = pieces[unit].first, last = pieces[unit].second;
    const auto rows_end = static_cast<std::int32_t>(std::min(last * 2, area.height));
    if (gate->wait(top + static_cast<std::int32_t>(first * 2), top + rows_end)) {
      bgra_to_nv12_rows(area, first, last);
    }
  };
  gate_ = gate;
  workers_->start(units, &following_, kFollowingHelpersUnscaled);
  return {};
}

Status Converter::to_nv12_scaled(const Nv12Area& target, Rect src_rect,
                                 const std::vector<RowSpan>* changed, RowGate* gate) {
  // Scaling: convert at the source size, then scale the planes with libyuv's bilinear filter
  // (its plane scaler keeps flat areas exact; its packed RGB and UV scalers darken them by up to
  // two steps, so chroma is split into planes for the scaling).
  ScaleSteps s;
  s.sw = static_cast<std::uint32_t>(src_rect.width());
  s.sh = static_cast<std::uint32_t>(src_rect.height());
  s.dw = target.width;
  s.dh = target.height;
  if (Status st = ensure_picture(mid_, s.sw, s.sh, PixelFormat::Nv12); !st) return st;
  if (Status st = ensure_picture(mid_planes_, s.sw, s.sh, PixelFormat::Yuv420); !st) return st;
  if (Status st = ensure_picture(small_planes_, s.dw, s.dh, PixelFormat::Yuv420); !st) return st;
  s.my = mid_.plane(0);
  s.muv = mid_.plane(1);
  s.mid_area = Nv12Area{target.src, target.src_stride, s.my.data, s.my.stride,
                        s.muv.data, s.muv.stride,      s.sw,      s.sh};
  s.mu = mid_planes_.plane(1);
  s.mv = mid_planes_.plane(2);
  s.su = small_planes_.plane(1);
  s.sv = small_planes_.plane(2);
  s.y_to = target.y_plane;
  s.y_stride = target.y_stride;
  s.uv_to = target.uv_plane;
  s.uv_stride = target.uv_stride;
  s.scw = static_cast<int>((s.sw + 1) / 2);
  s.sch = static_cast<int>((s.sh + 1) / 2);
  s.dcw = static_cast<int>((s.dw + 1) / 2);
  s.dch = static_cast<int>((s.dh + 1) / 2);

  const bool only_changed = changed && mid_current_ && mid_rect_ == src_rect;
  mid_current_ = true;
  mid_rect_ = src_rect;
  // With only_changed, the row pairs of mid_ to convert again.
  const std::vector<RowSpan> stale_pairs =
      only_changed ? changed_pairs(*changed, src_rect.top, src_rect.height())
                   : std::vector<RowSpan>{};

  const std::uint32_t bands =
      banded_scale_bands(s.sh, s.dh, gate != nullptr ? kFollowingBands : workers_->threads());
  if (bands > 1) return scale_in_bands(s, bands, src_rect.top, only_changed, stale_pairs, gate);
  if (gate != nullptr) return fail("this conversion cannot run while its input is being read");
  scale_whole(s, only_changed, stale_pairs);
  return {};
}

Status Converter::scale_in_bands(const ScaleSteps& s, std::uint32_t bands, std::int32_t src_top,
                                 bool only_changed, const std::vector<RowSpan>& stale_pairs,
                                 RowGate* gate) {
  // Each band of rows goes through every step (conversion, chroma split, scaling, chroma
  // merge) on one worker while its rows are still in that worker's cache: the bytes of the
  // steps done one after the other over whole planes, as the band cuts are exact.
  // Where dst is not blacked out first, a band none of whose rows changed already holds its
  // bytes in dst: a band's output comes from its own input rows alone.
  // (The destination rectangle, clipped to the output, covers it whole when it has its size.)
  const bool keeps_bands = only_changed && s.dw == out_width_ && s.dh == out_height_;
  auto band_work = [=](std::uint32_t band) {
    scale_band(s, band, bands, only_changed, stale_pairs, keeps_bands);
  };
  if (gate != nullptr) {
    // A band reads the input rows of its own band only (the cuts are exact).
    following_ = [band_work, gate, top = src_top, sh = s.sh, bands](std::uint32_t band) {
      const auto s0 = static_cast<std::int32_t>(sh * band / bands);
      const auto s1 = static_cast<std::int32_t>(sh * (band + 1) / bands);
      if (gate->wait(top + s0, top + s1)) band_work(band);
    };
    gate_ = gate;
    workers_->start(bands, &following_, workers_->threads() - 1);
    return {};
  }
  workers_->run(bands, 1, [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t band = first; band < last; ++band) band_work(band);
  });
  return {};
}

void Converter::scale_whole(const ScaleSteps& s, bool only_changed,
                            const std::vector<RowSpan>& stale_pairs) {
  if (only_changed) {
    // mid_ holds the previous input, which differs from this one only in rows that changed
    // since dst was written: those are converted again, then everything is scaled.
    for (const RowSpan& pairs : stale_pairs) {
      convert_pair_range(s.mid_area, static_cast<std::uint32_t>(pairs.first),
                         static_cast<std::uint32_t>(pairs.last));
    }
  } else {
    convert_all_pairs(s.mid_area);
  }
  const Plane &my = s.my, &muv = s.muv, &mu = s.mu, &mv = s.mv, &su = s.su, &sv = s.sv;
  libyuv::SplitUVPlane(muv.data, muv.stride, mu.data, mu.stride, mv.data, mv.stride, s.scw, s.sch);
  // The planes are scaled side by side: U and V each on one worker, Y in bands where that gives
  // the same bytes as one whole scaling.
  const std::uint32_t y_bands = y_scale_bands(s.sh, s.dh, workers_->threads() - 2);
  workers_->run(y_bands + 2, 1, [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t task = first; task < last; ++task) {
      if (task < y_bands) {
        const std::uint32_t d0 = s.dh * task / y_bands, d1 = s.dh * (task + 1) / y_bands;
        const std::uint32_t s0 = s.sh * task / y_bands, s1 = s.sh * (task + 1) / y_bands;
        libyuv::ScalePlane(my.data + static_cast<std::ptrdiff_t>(my.stride) * s0, my.stride,
                           static_cast<int>(s.sw), static_cast<int>(s1 - s0),
                           s.y_to + static_cast<std::ptrdiff_t>(s.y_stride) * d0, s.y_stride,
                           static_cast<int>(s.dw), static_cast<int>(d1 - d0), kFilter);
      } else {
        const Plane& from_plane = task == y_bands ? mu : mv;
        const Plane& to_plane = task == y_bands ? su : sv;
        libyuv::ScalePlane(from_plane.data, from_plane.stride, s.scw, s.sch, to_plane.data,
                           to_plane.stride, s.dcw, s.dch, kFilter);
      }
    }
  });
  libyuv::MergeUVPlane(su.data, su.stride, sv.data, sv.stride, s.uv_to, s.uv_stride, s.dcw, s.dch);
}

}  // namespace nyro::picture
