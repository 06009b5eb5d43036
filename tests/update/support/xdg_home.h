// A home of its own for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a new
// temporary folder (whose name holds a space unless asked otherwise), restored and removed at
// the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace nyro::test {

class XdgHome {
 public:
  explicit XdgHome(bool space = true) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (space ? "nyro xdg-XXXXXX" : "nyro-xdg-XXXXXX"))
            .string();
    root_ = ::mkdtemp(pattern.data());
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    set("HOME", home_.string());
    set("XDG_DATA_HOME", (home_ / ".local/share").string());
    set("XDG_CONFIG_HOME", (home_ / ".config").string());
    set("XDG_DATA_DIRS", std::nullopt);
    set("XDG_CURRENT_DESKTOP", std::nullopt);
  }
  XdgHome(const XdgHome&) = delete;
  XdgHome& operator=(const XdgHome&) = delete;
  ~XdgHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data() const { return home_ / ".local/share"; }
  std::filesystem::path config() const { return home_ / ".config"; }

  // Sets (or with nullopt removes) a variable for the test's life.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  // The variables as "NAME=value" entries, for a program started by the test.
  std::vector<std::string> env() const {
    return {"HOME=" + home_.string(), "XDG_DATA_HOME=" + data().string(),
            "XDG_CONFIG_HOME=" + config().string()};
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace nyro::test
