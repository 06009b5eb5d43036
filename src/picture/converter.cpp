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

Status Converter::to_nv12(const Picture& src, Rect src_rect, const Picture& dst, Rect dst_rect,
                          const std::vector<RowSpan>* changed, RowGate* gate) {
  const Plane in = src.plane(0);
  const Plane y = dst.plane(0), uv = dst.plane(1);
  const std::uint8_t* from = in.data + static_cast<std::ptrdiff_t>(in.stride) * src_rect.top +
                             static_cast<std::ptrdiff_t>(src_rect.left) * 4;
  std::uint8_t* y_to =
      y.data + static_cast<std::ptrdiff_t>(y.stride) * dst_rect.top + dst_rect.left;
  std::uint8_t* uv_to =
      uv.data + static_cast<std::ptrdiff_t>(uv.stride) * (dst_rect.top / 2) + dst_rect.left;
  const bool scale = src_rect.width() != dst_rect.width() || src_rect.height() != dst_rect.height();
  if (!workers_) workers_ = std::make_unique<RowWorkers>(threads_);
  // Row pairs of a conversion, in parts of 8 pairs, shared among the workers.
  auto convert_pairs = [&](const Nv12Area& area) {
    workers_->run((area.height + 1) / 2, 8, [&](std::uint32_t first, std::uint32_t last) {
      bgra_to_nv12_rows(area, first, last);
    });
  };
  if (!scale) {
    const Nv12Area area{from,
                        in.stride,
                        y_to,
                        y.stride,
                        uv_to,
                        uv.stride,
                        static_cast<std::uint32_t>(dst_rect.width()),
                        static_cast<std::uint32_t>(dst_rect.height())};
    if (gate == nullptr) {
      convert_pairs(area);
      return {};
    }
    // The row pairs to convert: those of the changed rows where each input row has an output row
    // of its own, else all of them; joined where they meet, so no pair is written twice at once.
    const auto all_pairs = static_cast<std::int32_t>((area.height + 1) / 2);
    const bool row_for_row = dst_rect == Rect{0, 0, static_cast<std::int32_t>(out_width_),
                                              static_cast<std::int32_t>(out_height_)};
    const std::vector<RowSpan> ranges =
        changed != nullptr && row_for_row ? changed_pairs(*changed, src_rect.top, dst_rect.height())
                                          : std::vector<RowSpan>{{0, all_pairs}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    for (const RowSpan& range : ranges) {
      const auto end = static_cast<std::uint32_t>(range.last);
      for (auto p = static_cast<std::uint32_t>(range.first); p < end; p += kFollowingPairs) {
        pieces.emplace_back(p, std::min(end, p + kFollowingPairs));
      }
    }
    const auto units = static_cast<std::uint32_t>(pieces.size());
    following_ = [area, pieces = std::move(pieces), gate, top = src_rect.top](std::uint32_t unit) {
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
  // Scaling: convert at the source size, then scale the planes with libyuv's bilinear filter
  // (its plane scaler keeps flat areas exact; its packed RGB and UV scalers darken them by up to
  // two steps, so chroma is split into planes for the scaling).
  const auto sw = static_cast<std::uint32_t>(src_rect.width());
  const auto sh = static_cast<std::uint32_t>(src_rect.height());
  const auto dw = static_cast<std::uint32_t>(dst_rect.width());
  const auto dh = static_cast<std::uint32_t>(dst_rect.height());
  auto ensure = [](Picture& p, std::uint32_t w, std::uint32_t h, PixelFormat f) -> Status {
    if (p && p.width() == w && p.height() == h) return {};
    auto made = allocate_picture(w, h, f);
    if (!made) return made.take_error();
    p = std::move(*made);
    return {};
  };
  if (Status s = ensure(mid_, sw, sh, PixelFormat::Nv12); !s) return s;
  if (Status s = ensure(mid_planes_, sw, sh, PixelFormat::Yuv420); !s) return s;
  if (Status s = ensure(small_planes_, dw, dh, PixelFormat::Yuv420); !s) return s;
  const Plane my = mid_.plane(0), muv = mid_.plane(1);
  const Nv12Area mid_area{from, in.stride, my.data, my.stride, muv.data, muv.stride, sw, sh};
  const Plane mu = mid_planes_.plane(1), mv = mid_planes_.plane(2);
  const Plane su = small_planes_.plane(1), sv = small_planes_.plane(2);
  const int scw = static_cast<int>((sw + 1) / 2), sch = static_cast<int>((sh + 1) / 2);
  const int dcw = static_cast<int>((dw + 1) / 2), dch = static_cast<int>((dh + 1) / 2);
  const auto filter = libyuv::kFilterBilinear;
  const bool only_changed = changed && mid_current_ && mid_rect_ == src_rect;
  mid_current_ = true;
  mid_rect_ = src_rect;
  // With only_changed, the row pairs of mid_ to convert again.
  const std::vector<RowSpan> stale_pairs =
      only_changed ? changed_pairs(*changed, src_rect.top, src_rect.height())
                   : std::vector<RowSpan>{};

  const std::uint32_t bands =
      banded_scale_bands(sh, dh, gate != nullptr ? kFollowingBands : workers_->threads());
  if (bands > 1) {
    // Each band of rows goes through every step (conversion, chroma split, scaling, chroma
    // merge) on one worker while its rows are still in that worker's cache: the bytes of the
    // steps done one after the other over whole planes, as the band cuts are exact.
    // Where dst is not blacked out first, a band none of whose rows changed already holds its
    // bytes in dst: a band's output comes from its own input rows alone.
    const bool keeps_bands =
        only_changed && dst_rect == Rect{0, 0, static_cast<std::int32_t>(out_width_),
                                         static_cast<std::int32_t>(out_height_)};
    auto band_work = [=](std::uint32_t band) {
      const std::uint32_t s0 = sh * band / bands, s1 = sh * (band + 1) / bands;
      const std::uint32_t d0 = dh * band / bands, d1 = dh * (band + 1) / bands;
      const std::uint32_t p0 = s0 / 2, p1 = s1 / 2;
      if (!only_changed) {
        bgra_to_nv12_rows(mid_area, p0, p1);
      } else {
        bool any = false;
        for (const RowSpan& pairs : stale_pairs) {
          const std::uint32_t a = std::max(p0, static_cast<std::uint32_t>(pairs.first));
          const std::uint32_t b = std::min(p1, static_cast<std::uint32_t>(pairs.last));
          if (a < b) {
            bgra_to_nv12_rows(mid_area, a, b);
            any = true;
          }
        }
        if (!any && keeps_bands) return;
      }
      const auto c0 = static_cast<std::ptrdiff_t>(p0), c1 = static_cast<std::ptrdiff_t>(p1);
      const std::ptrdiff_t e0 = d0 / 2, e1 = d1 / 2;
      libyuv::SplitUVPlane(muv.data + muv.stride * c0, muv.stride, mu.data + mu.stride * c0,
                           mu.stride, mv.data + mv.stride * c0, mv.stride, scw,
                           static_cast<int>(c1 - c0));
      libyuv::ScalePlane(my.data + static_cast<std::ptrdiff_t>(my.stride) * s0, my.stride,
                         static_cast<int>(sw), static_cast<int>(s1 - s0),
                         y_to + static_cast<std::ptrdiff_t>(y.stride) * d0, y.stride,
                         static_cast<int>(dw), static_cast<int>(d1 - d0), filter);
      libyuv::ScalePlane(mu.data + mu.stride * c0, mu.stride, scw, static_cast<int>(c1 - c0),
                         su.data + su.stride * e0, su.stride, dcw, static_cast<int>(e1 - e0),
                         filter);
      libyuv::ScalePlane(mv.data + mv.stride * c0, mv.stride, scw, static_cast<int>(c1 - c0),
                         sv.data + sv.stride * e0, sv.stride, dcw, static_cast<int>(e1 - e0),
                         filter);
      libyuv::MergeUVPlane(su.data + su.stride * e0, su.stride, sv.data + sv.stride * e0, sv.stride,
                           uv_to + uv.stride * e0, uv.stride, dcw, static_cast<int>(e1 - e0));
    };
    if (gate != nullptr) {
      // A band reads the input rows of its own band only (the cuts are exact).
      following_ = [band_work, gate, top = src_rect.top, sh, bands](std::uint32_t band) {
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
  if (gate != nullptr) return fail("this conversion cannot run while its input is being read");

  if (only_changed) {
    // mid_ holds the previous input, which differs from this one only in rows that changed
    // since dst was written: those are converted again, then everything is scaled.
    for (const RowSpan& pairs : stale_pairs) {
      convert_pair_range(mid_area, static_cast<std::uint32_t>(pairs.first),
                         static_cast<std::uint32_t>(pairs.last));
    }
  } else {
    convert_pairs(mid_area);
  }
  libyuv::SplitUVPlane(muv.data, muv.stride, mu.data, mu.stride, mv.data, mv.stride, scw, sch);
  // The planes are scaled side by side: U and V each on one worker, Y in bands where that gives
  // the same bytes as one whole scaling.
  const std::uint32_t y_bands = y_scale_bands(sh, dh, workers_->threads() - 2);
  workers_->run(y_bands + 2, 1, [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t task = first; task < last; ++task) {
      if (task < y_bands) {
        const std::uint32_t d0 = dh * task / y_bands, d1 = dh * (task + 1) / y_bands;
        const std::uint32_t s0 = sh * task / y_bands, s1 = sh * (task + 1) / y_bands;
        libyuv::ScalePlane(my.data + static_cast<std::ptrdiff_t>(my.stride) * s0, my.stride,
                           static_cast<int>(sw), static_cast<int>(s1 - s0),
                           y_to + static_cast<std::ptrdiff_t>(y.stride) * d0, y.stride,
                           static_cast<int>(dw), static_cast<int>(d1 - d0), filter);
      } else {
        const Plane& from_plane = task == y_bands ? mu : mv;
        const Plane& to_plane = task == y_bands ? su : sv;
        libyuv::ScalePlane(from_plane.data, from_plane.stride, scw, sch, to_plane.data,
                           to_plane.stride, dcw, dch, filter);
      }
    }
  });
  libyuv::MergeUVPlane(su.data, su.stride, sv.data, sv.stride, uv_to, uv.stride, dcw, dch);
  return {};
}

}  // namespace nyro::picture
