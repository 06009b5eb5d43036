/*
 * Shows decoded pictures in the SDL window. show() uploads a picture into a streaming texture,
 * keeps it as last_ and calls redraw(), which clears to black, copies the texture into
 * picture_rect() and adds the overlay before presenting. upload() keeps one texture and one
 * swscale context, rebuilding each only when the picture's size, layout or range changes:
 * limited-range 4:2:0 goes straight into an IYUV texture, everything else is converted to BGRA
 * inside the locked texture. The overlay needs enable_overlay() to start SDL_ttf and find a font,
 * after which set_overlay_text() renders each new text once into a texture that draw_overlay()
 * reuses.
 */
#include "client/window/presenter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <SDL2/SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>

#include "client/video/av_decoder.h"
#include "client/window/picture_area.h"

namespace nyro::client::window {

namespace {

// A sans-serif font file as fontconfig finds it; empty when there is none.
std::string sans_font_file() {
  std::string path;
  // The parsed pattern gets the config's substitutions and the defaults before matching; the file
  // string belongs to the match, so it is copied into path before the match is destroyed.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return path;
}

// The size handed to TTF_OpenFont for the overlay text.
constexpr int kOverlayFontPixels = 13;
// The swscale "threads" option for the RGB conversion.
constexpr int kConvertThreads = 4;

}  // namespace

Result<std::unique_ptr<Presenter>> Presenter::create(SDL_Window* window, std::uint32_t stream_width,
                                                     std::uint32_t stream_height) {
  // Pictures are shown as they come, never paced to the screen's refresh.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // The renderer's own YUV conversion is set to BT.709, which upload() relies on for the IYUV
  // textures.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT709);
  std::unique_ptr<Presenter> p(new Presenter());
  p->window_ = window;
  p->stream_w_ = stream_width;
  p->stream_h_ = stream_height;
  p->renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  // An accelerated renderer is tried first, then the software one.
  if (!p->renderer_) p->renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!p->renderer_) return fail(std::string("cannot draw in the window: ") + SDL_GetError());
  // The first redraw has no texture yet, so it only clears the window to black.
  if (auto s = p->redraw(); !s) return s.take_error();
  return p;
}

Presenter::~Presenter() {
  // Texts and the font go before TTF_Quit, and every texture before its renderer.
  if (text_texture_) SDL_DestroyTexture(text_texture_);
  if (font_) TTF_CloseFont(font_);
  if (ttf_) TTF_Quit();
  sws_freeContext(sws_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
}

Rect Presenter::picture_rect() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  std::uint32_t sw = stream_w_, sh = stream_h_;
  // With no stream size given, the last picture's size gives the shape; with neither, picture_area
  // returns the whole output.
  if ((sw == 0 || sh == 0) && last_) {
    sw = static_cast<std::uint32_t>(last_->width);
    sh = static_cast<std::uint32_t>(last_->height);
  }
  return picture_area(sw, sh, static_cast<std::uint32_t>(std::max(w, 0)),
                      static_cast<std::uint32_t>(std::max(h, 0)));
}

Status Presenter::upload(const AVFrame& picture) {
  const bool yuv420 =
      picture.format == AV_PIX_FMT_YUV420P && picture.color_range != AVCOL_RANGE_JPEG;
  const std::uint32_t format = yuv420 ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_ARGB8888;
  // Example: a stream going from 4:2:0 to 4:4:4 changes the format from IYUV to ARGB8888, so the
  // texture is made again at the picture's size.
  if (!texture_ || format != texture_format_ || picture.width != texture_w_ ||
      picture.height != texture_h_) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, picture.width,
                                 picture.height);
    if (!texture_) return fail(std::string("cannot make a picture texture: ") + SDL_GetError());
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
    texture_format_ = format;
    texture_w_ = picture.width;
    texture_h_ = picture.height;
  }
  if (yuv420) {
    if (SDL_UpdateYUVTexture(texture_, nullptr, picture.data[0], picture.linesize[0],
                             picture.data[1], picture.linesize[1], picture.data[2],
                             picture.linesize[2]) != 0) {
      return fail(std::string("cannot upload the picture: ") + SDL_GetError());
    }
    return {};
  }
  // Full-colour pictures keep every pixel's own colour: no scaling, chroma read at full
  // resolution, BT.709 with the range the stream says. The conversion runs on a few threads.
  const bool full_range = picture.color_range == AVCOL_RANGE_JPEG;
  // The context is cached by size, layout and range; any change to one of them builds a new one.
  if (!sws_ || sws_w_ != picture.width || sws_h_ != picture.height ||
      sws_format_ != picture.format || sws_full_range_ != full_range) {
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    if (!sws_) return fail("out of memory for the colour conversion");
    av_opt_set_int(sws_, "srcw", picture.width, 0);
    av_opt_set_int(sws_, "srch", picture.height, 0);
    av_opt_set_int(sws_, "src_format", picture.format, 0);
    av_opt_set_int(sws_, "dstw", picture.width, 0);
    av_opt_set_int(sws_, "dsth", picture.height, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws_, "sws_flags",
                   SWS_POINT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, 0);
    av_opt_set_int(sws_, "threads", kConvertThreads, 0);
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
      sws_freeContext(sws_);
      // Reset to null so the next picture tries again instead of using a context that failed to
      // start.
      sws_ = nullptr;
      return fail("the decoder offers no picture format");
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source BT.709 with the stream's range, destination full-range RGB; brightness 0, contrast
    // and saturation 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws_, bt709, full_range ? 1 : 0, bt709, 1, 0, 1 << 16, 1 << 16);
    sws_w_ = picture.width;
    sws_h_ = picture.height;
    sws_format_ = picture.format;
    sws_full_range_ = full_range;
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
    return fail(std::string("cannot upload the picture: ") + SDL_GetError());
  }
  // The texture's memory, lent to the converter as the output frame.
  video::FramePtr out(av_frame_alloc());
  Status converted;
  if (out) {
    out->format = AV_PIX_FMT_BGRA;
    out->width = picture.width;
    out->height = picture.height;
    out->data[0] = static_cast<std::uint8_t*>(pixels);
    out->linesize[0] = pitch;
    // The free callback does nothing, so releasing `out` leaves the texture's memory to SDL; the
    // buffer spans pitch × height bytes.
    out->buf[0] = av_buffer_create(
        out->data[0], static_cast<std::size_t>(pitch) * static_cast<std::size_t>(picture.height),
        [](void*, std::uint8_t*) {}, nullptr, 0);
  }
  if (!out || !out->buf[0]) {
    converted = fail("out of memory for the colour conversion");
  } else if (int r = sws_scale_frame(sws_, out.get(), &picture); r < 0) {
    converted = fail("colour conversion failed: " + video::av_error_text(r));
  }
  // Unlocked on every path once the lock succeeded, even when the conversion failed.
  SDL_UnlockTexture(texture_);
  return converted;
}

Status Presenter::show(video::FramePtr picture) {
  if (!picture) return {};
  // On a failed upload last_ keeps the previous picture and nothing is presented.
  if (auto s = upload(*picture); !s) return s;
  last_ = std::move(picture);
  return redraw();
}

Status Presenter::redraw() {
  // Blending off for the clear, so the bars are plain black whatever the overlay set before.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (texture_ && last_) {
    const Rect r = picture_rect();
    const SDL_Rect dst{r.left, r.top, r.width(), r.height()};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  }
  if (overlay_) draw_overlay();
  // The time is taken just before the present call, not after it returns.
  last_present_call_ = std::chrono::steady_clock::now();
  SDL_RenderPresent(renderer_);
  // Counts every present, redraws after a resize included, not only new pictures.
  ++presented_;
  return {};
}

void Presenter::enable_overlay() {
  if (overlay_) return;
  // Set before TTF_Init, so a failed start is not retried and the box is still drawn, only without
  // text.
  overlay_ = true;
  if (TTF_Init() != 0) {
    std::fprintf(stderr, "[video] no text for the overlay: %s\n", TTF_GetError());
    return;
  }
  ttf_ = true;
  const std::string file = sans_font_file();
  if (!file.empty()) font_ = TTF_OpenFont(file.c_str(), kOverlayFontPixels);
  if (!font_) std::fprintf(stderr, "[video] no font for the overlay\n");
}

void Presenter::set_overlay_text(const std::string& text) {
  // The same text again keeps its texture; anything else is rendered once here, not on every
  // redraw.
  if (text == overlay_text_) return;
  overlay_text_ = text;
  if (text_texture_) SDL_DestroyTexture(text_texture_);
  text_texture_ = nullptr;
  if (!font_ || text.empty()) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{205, 242, 43, 255});
  if (!surface) return;
  text_texture_ = SDL_CreateTextureFromSurface(renderer_, surface);
  // The sizes are kept even when the texture could not be made; draw_overlay then draws the box
  // alone.
  text_w_ = surface->w;
  text_h_ = surface->h;
  SDL_FreeSurface(surface);
}

void Presenter::draw_overlay() {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 200);
  const SDL_Rect box{kOverlayX, kOverlayY, kOverlayW, kOverlayH};
  SDL_RenderFillRect(renderer_, &box);
  if (!text_texture_) return;
  // Centred on one line, cut at the box's edges; the text shares the box's transparency.
  const int w = std::min(text_w_, kOverlayW), h = std::min(text_h_, kOverlayH);
  // Example: text 400 × 16 gives w 340 and h 16, so the source starts at x 30 and the text lands
  // at (12, 19), cut 30 pixels on each side.
  const SDL_Rect src{(text_w_ - w) / 2, (text_h_ - h) / 2, w, h};
  const SDL_Rect dst{kOverlayX + (kOverlayW - w) / 2, kOverlayY + (kOverlayH - h) / 2, w, h};
  SDL_SetTextureBlendMode(text_texture_, SDL_BLENDMODE_BLEND);
  SDL_SetTextureAlphaMod(text_texture_, 200);
  SDL_RenderCopy(renderer_, text_texture_, &src, &dst);
}

}  // namespace nyro::client::window
