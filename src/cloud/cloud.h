// The account client: one shared record per process holding the connection to the account
// server, the session state shown by the user interfaces, and the operations on the account.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/link_half.h"
#include "core/channel.h"
#include "core/crypto.h"
#include "core/fd.h"
#include "core/result.h"
#include "settings/source.h"

namespace nyro::cloud {

// Receives each "incoming" event object on the connection's reader thread.
using Callback = std::function<void(const nlohmann::json&)>;
// Told, on the connection's reader thread, the name of a device that asks to sign in to this
// account (the entry shows it as a notification).
using SignInAsked = std::function<void(const std::string& device)>;

// What the connection's reader hands on.
struct Events {
  Callback incoming;
  SignInAsked sign_in_asked;
};

// The supervisor's pauses and the request wait. Tests shrink them.
struct Timings {
  std::chrono::milliseconds tick{1000};          // one keep-alive step; back-off unit
  int first_backoff = 2;                         // ticks
  int max_backoff = 30;                          // ticks
  int proof_pause = 4;                           // ticks after a server failed its proof
  int lost_pause = 2;                            // ticks after a working connection ended
  int keepalive = 25;                            // ticks between pings
  std::chrono::milliseconds answer_wait{15000};  // how long a request waits for its reply
  // How the supervisor pauses; empty: the thread sleeps. Tests record the pauses here.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// What the entry hands the account client: where the settings are read at each use (the device
// record, a notification's language) and the computer's name (empty: "NYRO").
struct Local {
  std::shared_ptr<const settings::Source> settings = settings::file_source();
  std::string computer;
};

// A sign-in held by the server until a code is sent or another device approves it. The
// password lives here only while the sign-in is held and is wiped when the record goes.
struct Waiting {
  std::string user;
  std::string pass;
  bool code = false;
  bool approval = false;

  Waiting(std::string u, std::string p, bool c, bool a)
      : user(std::move(u)), pass(std::move(p)), code(c), approval(a) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting();
};

class Cloud : public std::enable_shared_from_this<Cloud> {
 public:
  explicit Cloud(Timings timings = {}, Local local = {});
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;
  // Stops the client (see `stop`).
  ~Cloud();

  // --- Life -----------------------------------------------------------------------------------
  // Starts the supervisor thread for `server` and `server_key`; `launch` calls it once.
  void begin(const std::string& server, const crypto::Key& server_key, Events events);
  // Ends the client: the connection closes, every waiting request fails at once, and the
  // supervisor, the connection's reader and every worker end and are joined. Requests made
  // afterwards fail at once. Safe to call more than once; never call it on one of the client's
  // own threads (from the "incoming" callback).
  void stop();
  bool stopping() const;
  // Runs `work` on a thread of its own, away from the reader, which must stay free to take the
  // replies `work` waits for. The thread belongs to this client: `stop` joins it. Once the
  // client is stopping nothing more is started.
  void on_worker(std::function<void(Cloud&)> work);
  // The supervisor's pause of `length`; false at once when the client is stopping.
  bool pause(std::chrono::milliseconds length);
  // A descriptor that becomes readable when the client is stopping: it ends the connection
  // attempt's waits.
  int wake_fd() const { return wake_.get(); }

  // --- Requests -------------------------------------------------------------------------------
  // Sends the operation `op` with the members of `body` (an object; "op" and "id" are set here)
  // and waits for its reply, at most `Timings::answer_wait` (15 s). The result is the whole
  // reply object when its "ok" is true; otherwise the reply's "err" text, or "failed".
  // Transport failures: "the NYRO server is not reachable right now" when no connection is up or
  // the frame cannot be sent, "the NYRO server did not answer" when no reply came in time or the
  // connection ended while waiting. Any thread may call it, several at once; never call it on
  // the reader thread (from the "incoming" callback), whose reply it would wait for.
  Result<nlohmann::json> request(const std::string& op, nlohmann::json body = {});

  // --- Sign-in --------------------------------------------------------------------------------
  Status sign_in(bool register_account, const std::string& user, const std::string& pass,
                 const std::string& recovery, const std::string& totp);
  Status submit_code(const std::string& code);
  void cancel_waiting();
  void signed_in_with(const std::string& token, bool remember);
  Status approve(const std::string& approval, const std::string& mode);

  // --- Authenticator codes --------------------------------------------------------------------
  Status totp_setup();
  Status totp_confirm(const std::string& code);
  void totp_cancel();
  Status totp_off(const std::string& code);

  // --- Account view ---------------------------------------------------------------------------
  // The account state as one compact JSON object: error, recovery, status, totp_setup, view,
  // waiting (its two flags only), and "unproven" (true) while the server fails to prove its key.
  std::string json() const;
  void refresh();
  void clear_recovery();
  void set_error(const std::string& text);
  bool signed_in() const;
  void sign_out();

  // --- Fields read by callers -----------------------------------------------------------------
  std::string status() const;
  void set_status(const std::string& value);
  // Whether the server's last proof of its key failed (the supervisor's cool-down): the user
  // interfaces then say why the account is offline, and the end of the next connection to the
  // same server goes unsaid, as the failing proof has been said once already.
  bool unproven() const;
  void set_unproven(bool value);
  std::string error() const;
  std::string recovery() const;
  nlohmann::json view() const;
  // The flags of the held sign-in: nothing when none is held.
  std::optional<std::pair<bool, bool>> waiting_flags() const;  // (code, approval)
  const Timings& timings() const { return timings_; }
  const Local& local() const { return local_; }

  // --- Connection (the supervisor and the reader) ---------------------------------------------
  // Installs a new send half, closing any earlier one; false (and the half closed) when the
  // client is stopping.
  bool install_writer(LinkHalf half);
  // Removes and closes the send half; the connection's reader wakes up.
  void remove_writer();
  std::atomic<bool> alive{false};
  // Ends every request still waiting; each fails at once with "the NYRO server did not answer".
  void drop_pending();
  // Hands a reply to the request waiting for its id; a reply nobody waits for is dropped.
  void deliver(std::uint64_t id, nlohmann::json reply);
  // The token to resume with: the one in memory, else the stored one (read under the guard).
  std::optional<std::string> resume_token();

 private:
  const Timings timings_;
  const Local local_;
  Fd wake_;

  // The client's state, every field under this one lock.
  mutable std::mutex mu_;
  std::unique_ptr<Waiting> waiting_;
  std::string status_ = "connecting";
  bool unproven_ = false;
  std::string error_;
  std::string recovery_;
  std::optional<std::string> token_;
  std::map<std::uint64_t, std::shared_ptr<Channel<nlohmann::json>>> pending_;
  nlohmann::json totp_setup_;
  nlohmann::json view_;
  bool stopping_ = false;
  std::condition_variable stop_cv_;  // wakes the supervisor's pause when stopping
  std::thread supervisor_;
  // One worker thread and whether its work has returned (it can then be joined at once).
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;

  // The send half of the connection, under a lock of its own because a send may block for a
  // while: it keeps frames whole and in order. `install_writer` takes `mu_` inside it; nothing
  // takes it inside `mu_`.
  mutable std::mutex send_mu_;
  std::optional<LinkHalf> writer_;
  std::atomic<std::uint64_t> next_id_{0};
};

// Starts the process's account client from the settings `cloud_server` and `cloud_key` of the
// source in `local`; does
// nothing (silently) when either is missing or malformed. The first client started is the one
// `get` returns.
void start(Callback callback, Local local, SignInAsked sign_in_asked = {});
// The process's client, or none when none was started.
std::shared_ptr<Cloud> get();

// Builds a client for `server` and `server_key` and starts its supervisor thread, without
// offering it to the process-wide slot. `start` uses it; tests call it with shrunk timings. The
// client stops when `stop` is called or its last holder lets it go.
std::shared_ptr<Cloud> launch(const std::string& server, const crypto::Key& server_key,
                              Callback callback, Timings timings = {}, Local local = {},
                              SignInAsked sign_in_asked = {});

// This device as the server knows it: "host", "id" (the player token), "name".
nlohmann::json device(const Local& local);

// The reader of one connection: hands replies to their requests and acts on events until the
// connection ends.
void read_loop(Cloud& cloud, LinkHalf receive, const Events& events);

// The supervisor: connects, proves the server, resumes the session, keeps the connection alive
// and reconnects, until the client stops.
void supervise(const std::string& server, const crypto::Key& server_key, Cloud& cloud,
               const Events& events);

}  // namespace nyro::cloud
