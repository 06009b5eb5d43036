// The window on its own, fed from a fixture state file instead of a controller: the file is
// read again at every snapshot, so a test changes the state by rewriting it. With --controller
// in place of the file it runs over the real controller state and router of this process (the
// settings of NYRO_HOME), without the HTTP server.
//
// usage: nyro_native_demo STATE.json|--controller PAGE.html [VIEW [TAB]]
// Standard input, one command a line: "show" (bring the window back, from another thread),
// "note TEXT" (set the notice line), "state" (print "state " and the router's GET /api/state
// reply on one line). Prints "act <action>" for every action the window hands over, "route
// METHOD PATH BODY" for every router call the window makes, "after <key>" after a box saved a
// setting, "boxes N:x,y,w,h/x,y,w,h ..." (each placed box and its drawn frame, in widget pixels)
// whenever the placed boxes change, "text N TEXT" whenever a placed box's text changes, "shown
// MARK" once the display shows a frame as drawn (MARK from frame_mark.h: the state text and the
// notice line of that frame), and "ended" when the window's loop ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "frame_mark.h"
#include "ui/native/notice.h"
#include "ui/native/show.h"
#include "ui/native/state_controller.h"
#include "ui/native/window.h"

using namespace nyro::ui::native;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class FileController : public Controller {
 public:
  explicit FileController(std::string path) : path_(std::move(path)) {}
  std::string state_json() override { return read(path_); }
  std::string route(std::string_view, std::string_view, std::string_view) override {
    return read(path_);
  }
  void polled() override {}
  bool stay_when_closed() override { return false; }

 private:
  std::string path_;
};

// Prints every router call the window makes.
class Traced : public Controller {
 public:
  explicit Traced(std::shared_ptr<Controller> inner) : inner_(std::move(inner)) {}
  std::string state_json() override { return inner_->state_json(); }
  std::string route(std::string_view method, std::string_view path,
                    std::string_view body) override {
    say("route " + std::string(method) + " " + std::string(path) + " " + std::string(body));
    return inner_->route(method, path, body);
  }
  void polled() override { inner_->polled(); }
  bool stay_when_closed() override { return inner_->stay_when_closed(); }

 private:
  std::shared_ptr<Controller> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s STATE.json|--controller PAGE.html [VIEW [TAB]]\n", argv[0]);
    return 2;
  }
  const std::string page = read(argv[2]);
  const Texts texts = Texts::from_page(page);
  std::shared_ptr<Controller> inner;
  if (std::string(argv[1]) == "--controller")
    inner = std::make_shared<StateController>(nyro::ui::make_state(), [] { return false; });
  else
    inner = std::make_shared<FileController>(argv[1]);
  auto controller = std::make_shared<Traced>(inner);

  WindowOptions options;
  options.page = page;
  options.texts = &texts;
  if (argc > 3) options.view = static_cast<std::uint8_t>(std::atoi(argv[3]));
  if (argc > 4) options.tab = static_cast<unsigned>(std::atoi(argv[4]));
  options.stay = std::getenv("NYRO_STAY") != nullptr;
  options.on_act = [](const Act& act) { say("act " + describe(act)); };
  options.after_setting = [](std::string_view key) { say("after " + std::string(key)); };
  options.after_frame = [last = std::string(), texts = std::map<int, std::string>()](
                            const App& app, float scale, bool settled) mutable {
    for (const Field f : app.placed) {
      std::string text = field_text(f);
      auto [it, added] = texts.try_emplace(static_cast<int>(f), text);
      if (added || it->second != text)
        say("text " + std::to_string(static_cast<int>(f)) + " " + text);
      it->second = std::move(text);
    }
    auto rect = [scale](const R& r) {
      return std::to_string(static_cast<int>(r.x * scale)) + "," +
             std::to_string(static_cast<int>(r.y * scale)) + "," +
             std::to_string(static_cast<int>(r.w * scale)) + "," +
             std::to_string(static_cast<int>(r.h * scale));
    };
    std::string line = "boxes";
    for (const Field f : app.placed) {
      line += " " + std::to_string(static_cast<int>(f)) + ":" +
              rect(app.placement[static_cast<std::size_t>(f)]);
      for (const Hit& hit : app.hits)
        if (hit.act == Act::focus_field(f)) line += "/" + rect(hit.r);
    }
    if (line != last) say(line);
    last = std::move(line);
    if (settled) {
      // The frame was drawn before this call; once the display server has done all it was
      // asked, a look at the screen sees it.
      gdk_display_sync(gdk_display_get_default());
      say("shown " + nyro::ui::native::testing::frame_mark(app.last_text, current_notice().text));
    }
  };
  std::thread([inner] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "show") {
        show();
      } else if (line.starts_with("note ")) {
        note(line.substr(5), false);
      } else if (line == "state") {
        std::string state = inner->route("GET", "/api/state", "");
        for (char& c : state)
          if (c == '\n') c = ' ';
        say("state " + state);
      }
    }
  }).detach();
  const auto status = run(controller, std::move(options));
  if (!status) {
    std::fprintf(stderr, "NYRO window: %s\n", status.error().c_str());
    return 1;
  }
  say("ended");
  return 0;
}
