// Renders fixture states offscreen for the window's tests.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ui/native/app.h"
#include "ui/native/paint.h"

namespace nyro::ui::native::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string fixture_path(const std::string& name) {
  return std::string(NYRO_SOURCE_DIR) + "/tests/ui/native/fixtures/" + name;
}

// The texts of the fixture page (the page's dictionary in its written form).
inline const Texts& fixture_texts() {
  static const Texts t = Texts::from_page(read_file(fixture_path("page.html")));
  return t;
}

// The fixture dictionary with the English texts in both blocks: an English and an "Arabic" frame
// then differ only in their direction, so every rectangle must mirror exactly across.
inline const Texts& english_both_ways() {
  static const Texts t = [] {
    Texts both = fixture_texts();
    for (const auto& [key, text] : fixture_texts().entries(false)) both.put(true, key, text);
    return both;
  }();
  return t;
}

// A fixture state with some settings changed.
inline Json fixture_state(const std::string& name, const std::string& lang = "en",
                          const std::string& theme = "dark") {
  Json state = parse(read_file(fixture_path(name + ".json")));
  state["settings"]["lang"] = lang;
  state["settings"]["theme"] = theme;
  return state;
}

struct Surface {
  cairo_surface_t* s = nullptr;
  explicit Surface(cairo_surface_t* surface) : s(surface) {}
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  // The colour at (x, y) in device-independent pixels as 0xRRGGBB.
  std::uint32_t at(float x, float y, float scale = 1) const {
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    const auto* p = reinterpret_cast<const std::uint32_t*>(data + py * stride) + px;
    return *p & 0xFFFFFF;
  }
};

// An App with the fixture texts and logo, recording what it draws.
inline std::unique_ptr<App> fixture_app(const Json& state) {
  auto app = std::make_unique<App>();
  app->texts = &fixture_texts();
  app->logo = parse_logo(read_file(fixture_path("page.html")));
  app->record = true;
  app->last_json = state;
  app->last_text = state.dump();
  return app;
}

// The rectangle of act's hit in the app's last frame, if it drew one.
inline std::optional<R> hit_of(const App& app, const Act& act) {
  for (const Hit& hit : app.hits)
    if (hit.act == act) return hit.r;
  return std::nullopt;
}

inline bool overlap(const R& a, const R& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The fixture of the checks of what a fixture state draws: the helpers above by their short
// names, and the frames a layout is checked in.
class FrameTest : public ::testing::Test {
 protected:
  using Surface = testing::Surface;
  static std::unique_ptr<App> fixture_app(const Json& state) { return testing::fixture_app(state); }
  static Json fixture_state(const std::string& name, const std::string& lang = "en") {
    return testing::fixture_state(name, lang);
  }
  static std::optional<R> hit_of(const App& app, const Act& act) {
    return testing::hit_of(app, act);
  }
  static bool overlap(const R& a, const R& b) { return testing::overlap(a, b); }

  // Each language at the window's smallest and its full size.
  struct LangSize {
    const char* lang;
    float w, h;
  };
  static constexpr LangSize kLangSizes[] = {
      {"en", 960, 640}, {"en", 1320, 860}, {"ar", 960, 640}, {"ar", 1320, 860}};
};

}  // namespace nyro::ui::native::testing
