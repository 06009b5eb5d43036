// A fresh configuration folder for one test: NYRO_HOME points into a new temporary folder,
// which is removed again at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nyro::test {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nyro-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    dir_ = root_ / "config";
    ::setenv("NYRO_HOME", dir_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    ::unsetenv("NYRO_HOME");
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  // The temporary folder and the configuration folder inside it (not created yet).
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }

  void write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

}  // namespace nyro::test
