// A whole session: the real `nyro host` on the test's virtual display (openbox, a painter
// showing four known colours) and the real `nyro play` on a second virtual display, both in the
// test's network namespace. Everything is checked from status lines, exit codes, the player
// window's pixels and title, and the two clipboards.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sound/tone.h"
#include "support/line_process.h"
#include "support/paint_window.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/x_cursor_client.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include "support/player_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace nyro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process with its standard streams on pipes, asked to stop (SIGTERM) at the end.
class Child : public test::LineProcess {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
      : LineProcess(argv, env, /*capture_errors=*/true) {}
  ~Child() { terminate(10s); }

  // The first standard-output line from number `from` on that starts with `prefix`, waiting up
  // to `limit`; its number goes to `at`.
  std::optional<std::string> line(const std::string& prefix, Clock::duration limit = 60s,
                                  std::size_t from = 0, std::size_t* at = nullptr) {
    return wait_line_from(prefix, from,
                          std::chrono::duration_cast<std::chrono::milliseconds>(limit), at);
  }
  std::optional<int> wait_exit(Clock::duration limit) {
    return LineProcess::wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  }
  void send(const std::string& line) { write(line); }
  std::string out() { return output(); }
  std::string err() { return errors(); }
};

// The value of `key=` in a status line, up to the next blank.
std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

test::ProcessResult on_display(const std::string& display, std::vector<std::string> argv,
                               const std::string& input = {}) {
  return test::run_process(argv, {"DISPLAY=" + display}, input);
}

// Puts text on a display's clipboard. xclip stays behind to serve it, so its output goes
// nowhere: the pipes of run_process would otherwise stay open.
bool copy_on(const std::string& display, const std::string& text) {
  return on_display(display,
                    {"/bin/sh", "-c", "/usr/bin/xclip -selection clipboard -i >/dev/null 2>&1"},
                    text)
             .exit_code == 0;
}

// Waits until `check` holds, trying again every 100 ms up to `limit`.
template <class F>
bool eventually(F check, Clock::duration limit = 30s) {
  auto until = Clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ASSERT_FALSE(host_display_.empty());
    // The player's own screen.
    screen_ = std::make_unique<test::PlayerScreen>();
    ASSERT_FALSE(screen_->display().empty()) << "the player's virtual display did not start";
    player_display_ = screen_->display();
    painter_ = std::make_unique<test::PaintWindow>(PAINT_WINDOW, "painter", 1280, 720);
    ASSERT_NE(painter_->window(), 0);
  }

  void start_host(bool fec = false) {
    std::vector<std::string> env = {"NYRO_HOME=" + (home_.root() / "host").string(),
                                    "PULSE_SERVER=" + host_sound_};
    if (fec) env.push_back("NYRO_FEC=1");
    std::filesystem::create_directories(home_.root() / "host");
    host_ = std::make_unique<Child>(std::vector<std::string>{NYRO_BINARY, "host"}, env);
    auto banner = host_->line("@host ");
    ASSERT_TRUE(banner) << "no @host line; standard error: " << host_->err();
    pin_ = field(*banner, "pin");
    ASSERT_EQ(pin_.size(), 6u) << *banner;
  }

  std::unique_ptr<Child> play(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {NYRO_BINARY, "play", "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("DISPLAY=" + player_display_);
    env.push_back("NYRO_HOME=" + (home_.root() / "player").string());
    env.push_back("PULSE_SERVER=" + player_sound_);
    std::filesystem::create_directories(home_.root() / "player");
    return std::make_unique<Child>(argv, env);
  }

  test::TempHome home_;
  std::string host_display_, player_display_, pin_;
  // No sound server unless a test starts its own.
  std::string host_sound_ = "unix:/nonexistent", player_sound_ = "unix:/nonexistent";
  std::unique_ptr<test::PlayerScreen> screen_;
  std::unique_ptr<test::PaintWindow> painter_;
  std::unique_ptr<Child> host_;
};

TEST_F(SessionTest, PictureStatsClipboardAndTheHostsKick) {
  start_host();
  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "120"});
  auto connected = player->line("@connected ");
  ASSERT_TRUE(connected) << player->out() << player->err();
  EXPECT_EQ(field(*connected, "w"), "1280");
  EXPECT_EQ(field(*connected, "h"), "720");
  auto guest = host_->line("@guest ");
  ASSERT_TRUE(guest) << host_->err();
  // Other users of this machine read every process's arguments: the PIN is gone from them.
  const std::string arguments =
      nyro::test::proc_text("/proc/" + std::to_string(player->pid()) + "/cmdline");
  EXPECT_NE(arguments.find("--pin"), std::string::npos);
  EXPECT_EQ(arguments.find(pin_), std::string::npos);

  // A busy machine may show nothing in the first second or two: some second shows pictures.
  std::optional<std::string> stats;
  for (std::size_t from = 0, at = 0; (stats = player->line("@stats ", 60s, from, &at));
       from = at + 1) {
    if (std::atoi(field(*stats, "fps").c_str()) > 0) break;
  }
  ASSERT_TRUE(stats) << "no second with pictures; " << player->out() << player->err();

  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] { return (window = screen_->player_window()) != 0; }));
  EXPECT_TRUE(eventually([&] { return screen_->shows_quads(window); }))
      << "the player window does not show the painter's colours";

  // Copied text, both ways.
  ASSERT_TRUE(copy_on(player_display_, "from the player"));
  EXPECT_TRUE(player->line("@clip sent ", 30s));
  EXPECT_TRUE(eventually([&] {
    return on_display(host_display_, {"/usr/bin/xclip", "-selection", "clipboard", "-o"}).out ==
           "from the player";
  })) << host_->out();
  ASSERT_TRUE(copy_on(host_display_, "from the host"));
  EXPECT_TRUE(eventually([&] {
    return on_display(player_display_, {"/usr/bin/xclip", "-selection", "clipboard", "-o"}).out ==
           "from the host";
  })) << player->out();

  // The host's owner sends the player away: the Part's text, and an ending that is no error.
  host_->send("kick " + field(*guest, "token"));
  auto code = player->wait_exit(30s);
  ASSERT_TRUE(code) << "the player did not end after the kick";
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_NE(player->err().find("NYRO: the PC ended the session\n"), std::string::npos)
      << player->err();
}

TEST_F(SessionTest, AWrongPinAsksForThePinAndFails) {
  start_host();
  const std::string wrong = pin_ == "111111" ? "222222" : "111111";
  auto player = play({"--pin", wrong, "--no-prompt"});
  auto code = player->wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(player->line("@needpin", 1s)) << player->out();
  EXPECT_EQ(player->err(), "NYRO: wrong PIN\n");
}

TEST_F(SessionTest, TheSecondRunUsesTheStoredKey) {
  start_host();
  // Each player ends as a stop signal ends it, once connected: a time limit would also count
  // the pairing, which a busy machine can make slow.
  auto first = play({"--pin", pin_, "--no-prompt"});
  ASSERT_TRUE(first->line("@connected ")) << first->err();
  first->signal(SIGTERM);
  auto code = first->wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << first->err();
  ASSERT_TRUE(host_->line("@left", 30s)) << host_->out();

  auto second = play({"--no-prompt"});
  ASSERT_TRUE(second->line("@connected ")) << second->out() << second->err();
  second->signal(SIGTERM);
  code = second->wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << second->err();
  EXPECT_EQ(second->out().find("@needpin"), std::string::npos);
}

// A player whose disk is slow to save the host's key stays admitted: the key file here is a
// pipe that lets the player read it at the start at once, but holds the save after admission
// until the host's clock has passed its 5 s for a silent guest.
TEST_F(SessionTest, AKeySlowToSaveKeepsThePlayerAdmitted) {
  start_host();
  const auto player_home = home_.root() / "player";
  std::filesystem::create_directories(player_home);
  const std::string keys = (player_home / "hosts.txt").string();
  ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0) << std::strerror(errno);
  // A writer opens only while the player has the pipe open to read; closing it at once ends
  // that read with an empty file.
  int writer = -1;
  auto reader_came = [&] { return (writer = ::open(keys.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; };

  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "120"});
  ASSERT_TRUE(eventually(reader_came, 60s)) << "the player did not read its keys";
  ::close(writer);
  auto guest = host_->line("@guest ");
  ASSERT_TRUE(guest) << host_->out() << player->out() << player->err();
  // Admitted: the save reads the file before it replaces it, and waits here.
  ASSERT_TRUE(eventually(reader_came, 60s)) << "the player did not save the host's key";
  const int before = host_->count_prefix("@hstats ");
  EXPECT_TRUE(eventually(
      [&] {
        return host_->count_prefix("@hstats ") - before >= 7 || host_->count_prefix("@left ") > 0;
      },
      120s));
  ::close(writer);
  EXPECT_EQ(host_->count_prefix("@left "), 0) << host_->out();

  ASSERT_TRUE(player->line("@connected ")) << player->out() << player->err();
  std::optional<std::string> stats;
  for (std::size_t from = 0, at = 0; (stats = player->line("@stats ", 60s, from, &at));
       from = at + 1) {
    if (std::atoi(field(*stats, "fps").c_str()) > 0) break;
  }
  EXPECT_TRUE(stats) << "no second with pictures; " << player->out() << player->err();
  EXPECT_EQ(host_->count_prefix("@left "), 0) << host_->out();
  EXPECT_TRUE(std::filesystem::is_regular_file(keys));
  player->signal(SIGTERM);
  const auto code = player->wait_exit(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << player->err();
}

TEST_F(SessionTest, RepairedFramesKeepThePictureWithDeliberateLoss) {
  start_host(/*fec=*/true);
  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "120"},
                     {"NYRO_DROP=5:0:1000", "NYRO_FEC=1"});
  ASSERT_TRUE(player->line("@connected ")) << player->err();
  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] { return (window = screen_->player_window()) != 0; }));
  // Moving colours keep frames coming while datagrams are dropped.
  ASSERT_TRUE(painter_->command("fill 808080"));
  ASSERT_TRUE(painter_->command("quads"));
  std::string title;
  EXPECT_TRUE(eventually(
      [&] {
        title = screen_->title(window);
        auto at = title.find("repaired ");
        return at != std::string::npos && std::atoi(title.c_str() + at + 9) > 0;
      },
      60s))
      << title;
  EXPECT_TRUE(eventually([&] { return screen_->shows_quads(window); }));
}

TEST_F(SessionTest, AnErrorAfterTheWindowExistsEndsWithItsLineAndCodeOne) {
  start_host();
  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "120"});
  ASSERT_TRUE(player->line("@stats ")) << player->err();
  host_->signal(SIGSTOP);  // the host falls silent
  auto code = player->wait_exit(60s);
  host_->signal(SIGCONT);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_NE(player->err().find("NYRO: lost connection to the PC\n"), std::string::npos)
      << player->err();
}

// A PulseAudio server of its own with one null sink "out" as the default output.
class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir / "pulse");
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no",
                                 "--exit-idle-time=-1", "--disallow-exit",
                                 "--load=module-native-protocol-unix",
                                 "--load=module-null-sink sink_name=out rate=48000 channels=2"},
        env());
    eventually([&] { return run({"/usr/bin/pactl", "info"}).exit_code == 0; }, 30s);
    run({"/usr/bin/pactl", "set-default-sink", "out"});
  }
  std::vector<std::string> env() const {
    return {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "pulse").string(), "PULSE_SERVER=" + address()};
  }
  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }
  test::ProcessResult run(const std::vector<std::string>& argv) const {
    return test::run_process(argv, env());
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> server_;
};

// What a recording of 16-bit mono samples at 48 kHz holds: the pitch of its tone, and the share
// of the time from the tone's first loud sample to its last that lies in gaps (a millisecond or
// more without any loud sample: a 1 kHz tone crosses the threshold several times in each).
struct Heard {
  double frequency = 0;
  double gaps = 1;
};
Heard listen(const std::string& raw) {
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  auto loud = [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 300; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  Heard heard;
  if (first >= last) return heard;
  std::vector<std::int16_t> tone(first, last);
  heard.frequency = sound::test::tone_frequency(tone, 48000);
  std::size_t quiet_run = 0, in_gaps = 0;
  for (auto v : tone) {
    quiet_run = loud(v) ? 0 : quiet_run + 1;
    if (quiet_run == 48) in_gaps += 48;
    if (quiet_run > 48) ++in_gaps;
  }
  heard.gaps = static_cast<double>(in_gaps) / static_cast<double>(tone.size());
  return heard;
}

TEST_F(SessionTest, KeysTypedIntoThePlayerArriveOnTheHostsDisplay) {
  start_host();
  // Key events that reach the painter's window (it has the focus) on the host's display.
  auto events = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xev", "-id", std::to_string(painter_->window()), "-event",
                               "keyboard"},
      std::vector<std::string>{"DISPLAY=" + host_display_});
  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "120"});
  ASSERT_TRUE(player->line("@connected ")) << player->err();
  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] { return (window = screen_->player_window()) != 0; }));
  ASSERT_EQ(on_display(player_display_,
                       {"/usr/bin/xdotool", "key", "--window", std::to_string(window), "a"})
                .exit_code,
            0);
  std::size_t at = 0;
  ASSERT_TRUE(events->line("KeyPress event", 30s, 0, &at));
  EXPECT_TRUE(events->line("    state 0x0, keycode 38 (keysym 0x61, a)", 10s, at));
}

// The size of a window on a display, or 0 x 0.
std::pair<int, int> window_size(const std::string& display, std::uint64_t window) {
  std::pair<int, int> size{0, 0};
  if (::Display* d = XOpenDisplay(display.c_str())) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, window, &a)) size = {a.width, a.height};
    XCloseDisplay(d);
  }
  return size;
}

// The pointer's place on a display's screen.
std::pair<int, int> pointer_on(const std::string& display) {
  std::pair<int, int> at{-1, -1};
  if (::Display* d = XOpenDisplay(display.c_str())) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      at = {rx, ry};
    }
    XCloseDisplay(d);
  }
  return at;
}

// The cursor shown on a display: width, height, hot spot and the sum of its pixels (zeros when
// it cannot be read).
std::array<int, 5> cursor_on(const std::string& display) {
  std::array<int, 5> shape{};
  if (::Display* d = XOpenDisplay(display.c_str())) {
    if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
      unsigned sum = 0;
      for (int i = 0; i < image->width * image->height; ++i) {
        sum = sum * 31 + static_cast<unsigned>(image->pixels[i]);
      }
      shape = {image->width, image->height, image->xhot, image->yhot, static_cast<int>(sum)};
      XFree(image);
    }
    XCloseDisplay(d);
  }
  return shape;
}

TEST_F(SessionTest, PointerSoundAndCursorReachTheOtherSide) {
  PulseServer host_sound(home_.root() / "host-sound");
  PulseServer player_sound(home_.root() / "player-sound");
  host_sound_ = host_sound.address();
  player_sound_ = player_sound.address();
  start_host();
  // Key and button events that reach the painter's window on the host's display.
  auto events = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/xev", "-id", std::to_string(painter_->window()), "-event",
                               "keyboard", "-event", "button"},
      std::vector<std::string>{"DISPLAY=" + host_display_});
  auto player = play({"--pin", pin_, "--no-prompt", "--exit-after", "300"});
  ASSERT_TRUE(player->line("@connected ")) << player->err();
  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] { return (window = screen_->player_window()) != 0; }));
  const std::string id = std::to_string(window);
  // The player's window shows the picture scaled down; its middle is the host screen's middle.
  auto [width, height] = window_size(player_display_, window);
  ASSERT_GT(width, 0);
  ASSERT_TRUE(eventually([&] { return screen_->shows_quads(window); }));

  // The pointer moved into the window goes to the same place of the host's screen, and a click
  // there arrives once it has.
  ASSERT_EQ(on_display(player_display_, {"/usr/bin/xdotool", "mousemove", "--window", id,
                                         std::to_string(width / 2), std::to_string(height / 2)})
                .exit_code,
            0);
  std::pair<int, int> pointer;
  EXPECT_TRUE(eventually([&] {
    pointer = pointer_on(host_display_);
    return std::abs(pointer.first - 640) < 8 && std::abs(pointer.second - 360) < 8;
  })) << "the host's pointer is at "
      << pointer.first << "," << pointer.second;
  ASSERT_EQ(
      on_display(player_display_, {"/usr/bin/xdotool", "click", "--window", id, "1"}).exit_code, 0);
  EXPECT_TRUE(events->line("ButtonPress event", 30s)) << events->out();

  // A tone played on the host comes out of the player's speakers at its frequency, whole.
  auto tone = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                               "sine=frequency=1000:duration=300", "-f", "pulse", "tone"},
      host_sound.env());
  const auto recording = home_.root() / "heard.raw";
  auto record = [&] {
    player_sound.run({"/bin/sh", "-c",
                      "timeout 3 /usr/bin/parec -d out.monitor --raw --format=s16le --rate=48000 "
                      "--channels=1 > " +
                          recording.string()});
    std::ifstream file(recording, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  };
  // First the tone has to get there (ffmpeg and the sound streams start slowly on a busy
  // machine)...
  std::string raw;
  ASSERT_TRUE(eventually([&] { return listen(raw = record()).frequency > 0; }, 90s))
      << "nothing heard; " << raw.size() << " bytes recorded";
  // ...then it comes whole enough: a recording of more than a second at its pitch in which gaps
  // take less than half of the time. A busy machine may starve a side for a while, so the
  // recording is taken again until one is, not only once.
  Heard heard;
  const bool whole = eventually(
      [&] {
        raw = record();
        heard = listen(raw);
        return raw.size() > 96000u && std::abs(heard.frequency - 1000.0) <= 20.0 &&
               heard.gaps < 0.5;
      },
      120s);
  EXPECT_TRUE(whole) << "last recording: " << raw.size() << " bytes, " << heard.frequency
                     << " Hz, " << heard.gaps * 100 << "% of the tone are gaps";

  // The host's cursor shape becomes the player window's cursor (the pointer is over it), scaled
  // as the picture is: the host's screen is 1280 pixels wide.
  const auto [cw, ch] = window_size(player_display_, window);
  const double shown = 1280 * ch <= cw * 720 ? 1280.0 * ch / 720 : cw;
  const double scale = std::clamp(shown / 1280, 0.4, 4.0);
  // Width, height and hot spot of the player's cursor for a host cursor.
  auto scaled = [scale](const std::array<int, 5>& host) {
    const int w = std::max(8, static_cast<int>(std::lround(host[0] * scale)));
    const int h = std::max(8, static_cast<int>(std::lround(host[1] * scale)));
    return std::array<int, 4>{w, h, host[2] * w / host[0], host[3] * h / host[1]};
  };
  auto player_cursor = [&] {
    auto shape = cursor_on(player_display_);
    return std::array<int, 4>{shape[0], shape[1], shape[2], shape[3]};
  };
  // First the painter's cursor...
  std::array<int, 5> host_shape{};
  std::array<int, 4> player_shape{};
  auto matches = [&] {
    host_shape = cursor_on(host_display_);
    player_shape = player_cursor();
    return host_shape[0] > 0 && player_shape == scaled(host_shape);
  };
  auto mismatch = [&] {
    std::ostringstream text;
    text << "host " << host_shape[0] << "x" << host_shape[1] << " hot " << host_shape[2] << ","
         << host_shape[3] << "; player " << player_shape[0] << "x" << player_shape[1] << " hot "
         << player_shape[2] << "," << player_shape[3] << "; scale " << scale;
    return text.str();
  };
  EXPECT_TRUE(eventually(matches)) << mismatch();
  const auto painters = host_shape;
  // ...then, when the host shows another one, that one: a window over the host's screen with a
  // cursor of its own, 32 x 20 with its hot spot at 5,7.
  test::CursorClient other;
  ASSERT_TRUE(other.ready());
  other.set(32, 20, 5, 7, test::test_pixels(32, 20));
  EXPECT_TRUE(eventually([&] { return matches() && host_shape != painters; })) << mismatch();
  EXPECT_EQ(host_shape[0], 32) << mismatch();
}

}  // namespace
}  // namespace nyro
