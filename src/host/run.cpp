// The host role: start-up, then the main loop until it is asked to stop.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clip/clip.h"
#include "core/fd.h"
#include "core/stop_signals.h"
#include "host/clipboard_thread.h"
#include "host/host.h"
#include "host/real_services.h"
#include "host/run.h"
#include "host/stream/x11_capture.h"
#include "proto/computer_name.h"
#include "proto/config.h"
#include "proto/local_address.h"
#include "proto/packet_kind.h"
#include "settings/source.h"

namespace nyro::host {

std::optional<std::string> local_ip() {
  auto address = proto::local_address();
  if (!address) return std::nullopt;
  return address->ip_text();
}

namespace {

std::string host_name(const settings::Settings& settings, const char* computer_variable) {
  auto name = settings.get("name");
  if (!name.empty()) return name;
  if (auto computer = proto::computer_name(computer_variable)) return *computer;
  return "NYRO-PC";
}

}  // namespace

Status run() {
  // Without a screen to read there is nothing to stream: say so now, not when a player joins.
  if (auto capture = stream::open_x11_capture({}); !capture) {
    return fail("nyro host needs an X display: " + capture.error());
  }

  const auto port = proto::kSessionPort;
  auto socket = proto::make_socket(port);
  if (!socket)
    return fail("cannot open UDP port " + std::to_string(port) + ": " + socket.error() +
                " (is NYRO host already running?)");
  (void)socket->set_read_timeout(std::chrono::milliseconds(100));

  // This role's entry: the environment is read here once, the settings through one source.
  static const settings::FileSource source;
  HostSwitches switches;
  switches.fec = stream::parity_setting(std::getenv("NYRO_FEC"));
  const auto settings = source.load();
  HostIdentity identity;
  identity.name = host_name(settings, std::getenv("COMPUTERNAME"));
  identity.id = proto::persistent_id("host_id.txt");
  identity.share_exe = settings.get("share_exe");

  auto commands = std::make_shared<CommandChannel>();
  // A stop signal becomes a Stop for the loop, which sends every guest away and puts the screens
  // back. Started before any other thread, so every thread leaves the signals to it.
  auto stop_signals =
      StopSignals::start([commands](int signal) { commands->send(stop_for_signal(signal)); });
  if (!stop_signals) std::fprintf(stderr, "[host] %s\n", stop_signals.error().c_str());

  // These live as long as the process.
  static proto::StdoutSink out;
  static RealMediaThreads media(out);
  static RealDisplay display;
  static ClipboardThread clipboard([] { return clip::take_change(); },
                                   [](const std::string& text) { return clip::set(text); });
  static SoundMicOutputs mics;
  static DesktopInjectors injectors(out);
  static RealLinks links(source, out);
  HostServices services{system_clock(), out,       media, display, clipboard,
                        mics,           injectors, links, source};
  Host host(std::move(*socket), services, identity, commands, switches);

  clip::watch([commands] { commands->send(command::ClipChanged{}); });
  // The reader of standard input, woken and joined when this function returns.
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0)
    return fail(std::string("cannot make an event descriptor: ") + std::strerror(errno));
  struct Reader {
    int wake;
    std::thread thread;
    ~Reader() {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
  } reader{wake.get(), std::thread([commands, wake_fd = wake.get()] {
             read_commands(
                 0, commands, [](std::string_view line) { out.print(line); }, wake_fd);
           })};

  out.print("NYRO host \"" + host.name() + "\" is ready.");
  if (auto ip = local_ip()) out.print("  Address : " + *ip + ":" + std::to_string(port));
  host.announce_pin();
  out.print("  Sharing : " +
            (identity.share_exe.empty() ? std::string("the whole screen") : identity.share_exe));
  out.print("Waiting for players on the same network...  (Ctrl+C to stop)");
  while (!host.stopped()) host.turn();
  // On the way out already (the controller closes our input before it sends SIGTERM): a stop
  // signal from now on has nothing left to ask, and once the watcher is gone its default action
  // would cut short the clean-up that follows (the screens put back) and end us killed.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_IGN);
  return {};
}

}  // namespace nyro::host
