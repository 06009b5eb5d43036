// The window on its own, fed from a fixture state file instead of a controller: the file is
// read again at every snapshot, so a test changes the state by rewriting it.
//
// usage: nyro_native_demo STATE.json PAGE.html [VIEW [TAB]]
// Standard input, one command a line: "show" (bring the window back, from another thread),
// "note TEXT" (set the notice line). Prints "act <action>" for every click on an action and
// "ended" when the window's loop ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "ui/native/show.h"
#include "ui/native/window.h"

using namespace nyro::ui::native;

namespace {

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
  std::string route(std::string_view method, std::string_view path,
                    std::string_view body) override {
    std::printf("route %.*s %.*s %.*s\n", static_cast<int>(method.size()), method.data(),
                static_cast<int>(path.size()), path.data(), static_cast<int>(body.size()),
                body.data());
    std::fflush(stdout);
    return read(path_);
  }
  void polled() override {}
  bool stay_when_closed() override { return false; }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s STATE.json PAGE.html [VIEW [TAB]]\n", argv[0]);
    return 2;
  }
  const std::string page = read(argv[2]);
  const Texts texts = Texts::from_page(page);
  WindowOptions options;
  options.page = page;
  options.texts = &texts;
  if (argc > 3) options.view = static_cast<std::uint8_t>(std::atoi(argv[3]));
  if (argc > 4) options.tab = static_cast<unsigned>(std::atoi(argv[4]));
  options.stay = std::getenv("NYRO_STAY") != nullptr;
  options.on_act = [](const Act& act) {
    std::printf("act %s\n", describe(act).c_str());
    std::fflush(stdout);
  };
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "show")
        show();
      else if (line.starts_with("note "))
        note(line.substr(5), false);
    }
  }).detach();
  const auto status = run(std::make_shared<FileController>(argv[1]), std::move(options));
  if (!status) {
    std::fprintf(stderr, "NYRO window: %s\n", status.error().c_str());
    return 1;
  }
  std::printf("ended\n");
  std::fflush(stdout);
  return 0;
}
