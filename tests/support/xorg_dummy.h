// An Xorg server with the dummy video driver for one test program: unlike Xvfb it can change
// modes and light extra outputs (DUMMY1 ... DUMMY15 beside DUMMY0). It runs as root with a
// configuration written here, on a display number the server picks itself (-displayfd), with key
// auto-repeat off (a key a test holds on a busy machine stays one press), and is stopped again
// at the end. DISPLAY points at it while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace nyro::test {

class XorgDummy {
 public:
  XorgDummy() { start(); }
  XorgDummy(const XorgDummy&) = delete;
  XorgDummy& operator=(const XorgDummy&) = delete;
  ~XorgDummy() { stop(); }

  bool running() const { return pid_ > 0; }
  // Why the server is not running, for the skip message.
  const std::string& why_not() const { return why_not_; }
  const std::string& display() const { return display_; }

 private:
  // One 1920x1080 screen at 60 Hz that also offers 1600x900 and 1280x720 (and the driver's
  // built-in VESA modes).
  static constexpr const char* kConfig = R"(Section "Device"
  Identifier "dev"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "mon"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1600x900" 108.00 1600 1624 1704 1800 900 901 904 1000 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Screen"
  Identifier "scr"
  Device "dev"
  Monitor "mon"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1600x900" "1280x720"
    Virtual 8192 4096
  EndSubSection
EndSection
)";

  void start() {
    if (::geteuid() != 0) {
      why_not_ = "Xorg with the dummy video driver needs root";
      return;
    }
    if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
      why_not_ = "the dummy video driver (xserver-xorg-video-dummy) is not installed";
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "nyro-xorg-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(dir_ / "conf.d");
    std::ofstream(dir_ / "xorg.conf") << kConfig;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why_not_ = "no pipe for the display number";
      return;
    }
    const std::string config = (dir_ / "xorg.conf").string();
    const std::string config_dir = (dir_ / "conf.d").string();
    const std::string log = (dir_ / "Xorg.log").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(126);
      ::setpgid(0, 0);
      const int out = ::open("/dev/null", O_WRONLY);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const int fd = ::dup(fds[1]);  // without close-on-exec, for -displayfd
      const std::string fd_text = std::to_string(fd);
      ::execlp("Xorg", "Xorg", "-config", config.c_str(), "-configdir", config_dir.c_str(),
               "-logfile", log.c_str(), "-noreset", "-r", "-nolisten", "tcp", "-displayfd",
               fd_text.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      why_not_ = "cannot start a process";
      return;
    }
    pid_ = pid;
    // The server writes its display number once it takes connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;  // the server ended
      if (c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      why_not_ = "Xorg with the dummy driver did not start: " + log_tail(log);
      stop();
      return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 300 && !ended; ++i) {  // up to 30 s
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

  static std::string log_tail(const std::string& path) {
    std::ifstream in(path);
    std::string line, errors;
    while (std::getline(in, line))
      if (line.find("(EE)") != std::string::npos) errors += line + " ";
    return errors.empty() ? "no error in its log" : errors;
  }

  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string display_;
  std::string why_not_;
};

}  // namespace nyro::test
