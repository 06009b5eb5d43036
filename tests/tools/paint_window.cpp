// A test client: one top-level X11 window that paints known colours.
//
// usage: paint_window TITLE WIDTH HEIGHT [--animate | --stripes | --blink]
// Prints "ready <window id>" once the window is shown and painted. Then reads commands, one per
// line, on standard input: "quads" (red, green, blue and white quarters, the start picture),
// "fill RRGGBB" (one colour), "quit". With --animate it paints new noise about every 10 ms, so
// every pixel changes all the time; with --stripes, coloured stripes that move and change colour
// (cheap for the X server even on a whole screen); with --blink, the start picture with a small
// block in its middle that changes colour every 10 ms, like a blinking cursor.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_connection_t* conn;
xcb_window_t window;
xcb_gcontext_t gc;
std::uint16_t width, height;
bool quads = true;
std::uint32_t fill_colour = 0;

void rect(std::uint32_t colour, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &colour);
  xcb_rectangle_t r{x, y, w, h};
  xcb_poly_fill_rectangle(conn, window, gc, 1, &r);
}

std::uint32_t step = 0;
bool noise = false;
std::uint8_t depth = 24;

// A fresh picture of noise: every pixel changes, as in a busy game scene.
void paint_noise() {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 2166136261u ^ (step * 16777619u);
  for (auto& p : pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p = state & 0xFFFFFF;
  }
  // Bands small enough for one request each.
  const std::uint16_t band = static_cast<std::uint16_t>(std::max(1, 60000 / width));
  for (std::uint16_t y = 0; y < height; y = static_cast<std::uint16_t>(y + band)) {
    const std::uint16_t rows =
        std::min<std::uint16_t>(band, static_cast<std::uint16_t>(height - y));
    xcb_put_image(
        conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, rows, 0, static_cast<std::int16_t>(y),
        0, depth, static_cast<std::uint32_t>(width) * rows * 4,
        reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * width));
  }
}

bool stripes = false;

void paint_stripes() {
  constexpr int kStripes = 40;
  for (int i = 0; i < kStripes; ++i) {
    const std::uint32_t k = static_cast<std::uint32_t>(i) + step;
    const std::uint32_t colour =
        ((k * 37) & 0xFF) << 16 | ((k * 91 + step) & 0xFF) << 8 | ((k * 53 + 2 * step) & 0xFF);
    const int x = (i * width / kStripes + static_cast<int>(step) * 3) % width;
    rect(colour, static_cast<std::int16_t>(x), 0, static_cast<std::uint16_t>(width / kStripes + 1),
         height);
  }
}

bool blink = false;

void paint_blink() {
  const std::uint32_t colour = step % 2 == 0 ? 0x000000 : 0xFFFF00;
  rect(colour, static_cast<std::int16_t>(width / 2 + 5), static_cast<std::int16_t>(height / 2 + 5),
       8, 16);
  xcb_flush(conn);
}

void paint() {
  if (stripes) {
    paint_stripes();
  } else if (noise) {
    paint_noise();
  } else if (quads) {
    const std::uint16_t hw = width / 2, hh = height / 2;
    rect(0xFF0000, 0, 0, hw, hh);
    rect(0x00FF00, static_cast<std::int16_t>(hw), 0, static_cast<std::uint16_t>(width - hw), hh);
    rect(0x0000FF, 0, static_cast<std::int16_t>(hh), hw, static_cast<std::uint16_t>(height - hh));
    rect(0xFFFFFF, static_cast<std::int16_t>(hw), static_cast<std::int16_t>(hh),
         static_cast<std::uint16_t>(width - hw), static_cast<std::uint16_t>(height - hh));
  } else {
    rect(fill_colour, 0, 0, width, height);
  }
  xcb_flush(conn);
}

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: paint_window TITLE WIDTH HEIGHT [--animate]\n");
    return 2;
  }
  const std::string title = argv[1];
  width = static_cast<std::uint16_t>(std::atoi(argv[2]));
  height = static_cast<std::uint16_t>(std::atoi(argv[3]));
  stripes = argc > 4 && std::strcmp(argv[4], "--stripes") == 0;
  blink = argc > 4 && std::strcmp(argv[4], "--blink") == 0;
  const bool animate = stripes || blink || (argc > 4 && std::strcmp(argv[4], "--animate") == 0);
  conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  window = xcb_generate_id(conn);
  const std::uint32_t values[] = {screen->black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                      atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                      title.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // A fixed size, so the window manager keeps the client area as asked.
  std::uint32_t hints[18] = {};
  hints[0] = 16 | 32;  // program-specified minimum and maximum size
  hints[5] = hints[7] = width;
  hints[6] = hints[8] = height;
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, window, 0, nullptr);
  xcb_map_window(conn, window);
  xcb_flush(conn);

  depth = screen->root_depth;
  bool ready = false;
  std::string line;
  for (;;) {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {0, POLLIN, 0}};
    poll(fds, 2, animate && ready ? 10 : 1000);
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
      const auto type = e->response_type & 0x7F;
      if (type == XCB_EXPOSE || type == XCB_MAP_NOTIFY) {
        paint();
        if (!ready) {
          ready = true;
          std::printf("ready %u\n", window);
          std::fflush(stdout);
        }
      }
      std::free(e);
    }
    if (xcb_connection_has_error(conn)) return 1;
    // A window manager that is still starting may drop the request to show the window.
    if (!ready) {
      xcb_map_window(conn, window);
      xcb_flush(conn);
    }
    if (animate && ready) {
      noise = !stripes && !blink;
      step += 1;
      if (blink) {
        paint_blink();
      } else {
        paint();
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      line.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = line.find('\n')) != std::string::npos) {
        const std::string cmd = line.substr(0, nl);
        line.erase(0, nl + 1);
        if (cmd == "quit") return 0;
        if (cmd == "quads") quads = true;
        if (cmd.rfind("fill ", 0) == 0) {
          quads = false;
          fill_colour = static_cast<std::uint32_t>(std::strtoul(cmd.c_str() + 5, nullptr, 16));
        }
        paint();
        // A round trip: once it is answered the server has drawn everything asked before it.
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        std::printf("ok\n");
        std::fflush(stdout);
      }
    }
  }
}
