// Renders one fixture state of the window to a PNG without a display, and prints what the
// frame holds: its size, every hit (action and rectangle), every drawn text.
//
// usage: nyro_native_render STATE.json PAGE.html OUT.png [--size WxH] [--scale S]
//        [--view N] [--tab N] [--set key=value]... [--hover N]
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/native/app.h"
#include "ui/native/paint.h"

using namespace nyro::ui::native;

namespace {

// Reads a whole file as bytes; a file that cannot be opened yields an empty string, not an error.
std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s STATE.json PAGE.html OUT.png [options]\n", argv[0]);
    return 2;
  }
  const std::string page = read(argv[2]);
  const Texts texts = Texts::from_page(page);
  App app;
  app.texts = &texts;
  app.logo = parse_logo(page);
  app.record = true;
  Json state = parse(read(argv[1]));
  // A state that parses to null stops the tool with status 1 before anything is drawn.
  if (state.is_null()) {
    std::fprintf(stderr, "%s: not JSON\n", argv[1]);
    return 1;
  }
  float w = 1320, h = 860, scale = 1;
  // Options are read as name and value pairs from argv[4]; an unknown name is skipped with its
  // value, and a last name with no value is ignored.
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    // With "800x600", w is 800 and h is 600; with "800" only w changes; if nothing matches, the
    // 1320x860 default stays.
    if (opt == "--size")
      std::sscanf(val.c_str(), "%fx%f", &w, &h);
    else if (opt == "--scale")
      scale = std::strtof(val.c_str(), nullptr);
    else if (opt == "--view")
      app.view = static_cast<std::uint8_t>(std::atoi(val.c_str()));
    else if (opt == "--tab")
      app.tab = static_cast<unsigned>(std::atoi(val.c_str()));
    else if (opt == "--scroll")
      app.settings_scroll_max = app.settings_scroll = std::strtof(val.c_str(), nullptr);
    else if (opt == "--set") {
      // Splits at the first '=', so "a=b=c" sets the setting a to "b=c".
      const auto eq = val.find('=');
      state["settings"][val.substr(0, eq)] = val.substr(eq + 1);
    }
  }
  // Handed over after the option loop, so every --set edit is already in the state that gets
  // rendered.
  app.last_json = state;
  // The hits, texts and missing keys printed below are read from app after this call, so they
  // describe this frame.
  cairo_surface_t* surface = render(app, w, h, scale);
  const cairo_status_t written = cairo_surface_write_to_png(surface, argv[3]);
  // The surface is released before the write status is checked, so both paths free it.
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("size %g %g\n", static_cast<double>(w), static_cast<double>(h));
  for (const Hit& hit : app.hits)
    std::printf("hit %s %.1f %.1f %.1f %.1f\n", describe(hit.act).c_str(),
                static_cast<double>(hit.r.x), static_cast<double>(hit.r.y),
                static_cast<double>(hit.r.w), static_cast<double>(hit.r.h));
  for (const DrawnText& t : app.drawn)
    std::printf("text %.1f %.1f %.1f %.1f unknown=%d rtl=%d cut=%d %s\n",
                static_cast<double>(t.rect.x), static_cast<double>(t.rect.y),
                static_cast<double>(t.rect.w), static_cast<double>(t.rect.h), t.unknown_glyphs,
                t.rtl_run ? 1 : 0, t.cut ? 1 : 0, t.text.c_str());
  for (const std::string& key : app.missing_keys) std::printf("missing %s\n", key.c_str());
  return 0;
}
