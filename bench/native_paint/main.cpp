// Paint time of one whole window frame at 1320 x 860 from fixture states (median and 99th
// percentile), beside the window's 250 ms snapshot tick and, measured in the same run, a
// plain fill of the same surface and the state JSON's parse, so the figures read against the
// machine they ran on.
//
//   bench_native_paint [frames per state, default 300] [scale, default 1]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/native/app.h"
#include "ui/native/paint.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nyro::ui::native;

// Reads the whole file in binary mode, so the fixture bytes come back unchanged.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Figures {
  double median, p99;
};

// Times each call of step on its own and sorts the times; the median is at size/2 and the p99 at
// min(size-1, size*99/100), so 300 frames give indices 150 and 297.
template <class Step>
Figures time_ms(int frames, Step step) {
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    const auto start = Clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 frames, so time_ms never sorts an empty list.
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string dir = std::string(NYRO_SOURCE_DIR) + "/tests/ui/native/fixtures/";
  const std::string page = read(dir + "page.html");
  const Texts texts = Texts::from_page(page);
  // Surface size in device pixels, truncated: scale 1.5 gives 1980x1290.
  const int pw = static_cast<int>(1320 * scale), ph = static_cast<int>(860 * scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);

  std::printf(
      "frame %dx%d px (1320x860 at scale %.2g), %d frames per state; snapshot tick 250 ms\n", pw,
      ph, scale, frames);
  // Each frame makes and destroys its own context, as the paint loop below does, so both figures
  // carry that cost.
  const Figures fill = time_ms(frames, [&] {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.04, 0.04, 0.04);
    cairo_paint(cr);
    cairo_destroy(cr);
  });
  std::printf("  %-26s median %7.3f ms  p99 %7.3f ms\n", "peer: plain fill", fill.median, fill.p99);

  struct Case {
    const char* name;
    const char* fixture;
    const char* lang;
    std::uint8_t view;
    unsigned tab;
  };
  // Each fixture names a JSON file in the fixtures directory; the same fixture runs in two
  // languages through the lang override.
  const Case cases[] = {{"idle, Arabic", "idle", "ar", 0, 0},
                        {"hosting, Arabic", "hosting", "ar", 0, 0},
                        {"hosting, English", "hosting", "en", 0, 0},
                        {"playing, Arabic", "playing", "ar", 0, 0},
                        {"settings devices, Arabic", "idle", "ar", 2, 3},
                        {"offer dialog, Arabic", "offer", "ar", 0, 0}};
  for (const Case& c : cases) {
    const std::string text = read(dir + c.fixture + ".json");
    // Times parsing the same text the frame uses, throwing the result away.
    const Figures parsing = time_ms(frames, [&] { (void)parse(text); });
    App app;
    app.texts = &texts;
    app.logo = parse_logo(page);
    app.last_json = parse(text);
    // The language is overwritten after parsing, so one state file serves both Arabic and English.
    app.last_json["settings"]["lang"] = c.lang;
    app.view = c.view;
    app.tab = c.tab;
    // The app keeps the logical 1320x860 size; cairo_scale below maps it onto the scaled surface.
    app.w = 1320;
    app.h = 860;
    const Figures paint_ms = time_ms(frames, [&] {
      cairo_t* cr = cairo_create(surface);
      cairo_scale(cr, scale, scale);
      paint(app, cr);
      cairo_destroy(cr);
    });
    std::printf("  %-26s median %7.3f ms  p99 %7.3f ms   (peer: its state JSON parse %.3f ms)\n",
                c.name, paint_ms.median, paint_ms.p99, parsing.median);
  }
  cairo_surface_destroy(surface);
  return 0;
}
