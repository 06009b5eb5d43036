// Draws the decoded pictures into the player window without waiting for the screen's refresh:
// 4:2:0 pictures go up as YUV textures that the renderer shows with BT.709 studio-range colours,
// other layouts (4:4:4 above all) are converted to RGB first. The picture is fitted with black
// bars; the statistics overlay is drawn on top.
#pragma once

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/video/av_frame.h"
#include "core/rect.h"
#include "core/result.h"

struct SwsContext;
typedef struct _TTF_Font TTF_Font;

namespace nyro::client::window {

class Presenter {
 public:
  // Overlay box: 340 × 30 pixels at (12, 12), black at alpha 200, text in (205, 242, 43).
  static constexpr int kOverlayX = 12, kOverlayY = 12, kOverlayW = 340, kOverlayH = 30;

  // `stream_*` give the shape to fit (the picture's own size when 0).
  static Result<std::unique_ptr<Presenter>> create(SDL_Window* window, std::uint32_t stream_width,
                                                   std::uint32_t stream_height);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Uploads a new picture (kept for redraws) and presents.
  Status show(video::FramePtr picture);
  // Draws the last picture and the overlay again, after a resize or a new overlay text.
  Status redraw();

  // Shows the overlay box from now on (opening its font).
  void enable_overlay();
  void set_overlay_text(const std::string& text);

  // The picture's place in the window's current output.
  Rect picture_rect() const;
  std::uint64_t presented() const { return presented_; }
  // When the last present call was made.
  std::chrono::steady_clock::time_point last_present_call() const { return last_present_call_; }

 private:
  Presenter() = default;
  Status upload(const AVFrame& picture);
  void draw_overlay();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::uint32_t texture_format_ = 0;
  int texture_w_ = 0, texture_h_ = 0;
  std::uint32_t stream_w_ = 0, stream_h_ = 0;
  SwsContext* sws_ = nullptr;
  int sws_w_ = 0, sws_h_ = 0, sws_format_ = -1;
  bool sws_full_range_ = false;
  video::FramePtr last_;
  bool overlay_ = false;
  bool ttf_ = false;  // the font library is started
  TTF_Font* font_ = nullptr;
  std::string overlay_text_;
  SDL_Texture* text_texture_ = nullptr;
  int text_w_ = 0, text_h_ = 0;
  std::uint64_t presented_ = 0;
  std::chrono::steady_clock::time_point last_present_call_{};
};

}  // namespace nyro::client::window
