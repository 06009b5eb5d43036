/*
 * Runs the client's side of a JSON request/reply link to the NYRO server, plus the sign-in,
 * authenticator-code and account-view state built on it. `request` gives each message a fresh id
 * and parks a channel under that id in `pending_`. `deliver` fills that channel when the matching
 * reply comes in, and `drop_pending` closes every channel to end all waits at once. `mu_` guards
 * the account state and the pending map, while `send_mu_` guards only the writer. `stop` must set
 * `stopping_` before it takes the writer away, and it joins the supervisor before the workers.
 */
#include "cloud/cloud.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "cloud/token_store.h"
#include "core/utf8.h"
#include "proto/config.h"
#include "proto/hex.h"
#include "settings/settings.h"

namespace nyro::cloud {

namespace {

using Json = nlohmann::json;

constexpr const char* kUnreachable = "the NYRO server is not reachable right now";
constexpr const char* kNoAnswer = "the NYRO server did not answer";

// Hands the string's bytes to crypto::wipe before emptying it, because `clear` alone leaves the
// characters in the buffer.
void wipe_text(std::string& text) {
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// The process's single client: set once by `start` and returned by `get`.
std::mutex slot_mu;
std::shared_ptr<Cloud> slot;

}  // namespace

// Because of this destructor, every reset or swap of `waiting_` also wipes the held password.
Waiting::~Waiting() { wipe_text(pass); }

// Each call takes the next id from `++next_id_`. A body that is not an object is replaced, so a
// null body becomes {"op": op, "id": 7}.
Result<Json> Cloud::request(const std::string& op, Json body) {
  std::uint64_t id = ++next_id_;
  if (!body.is_object()) body = Json::object();
  body["op"] = op;
  body["id"] = id;
  // Text the user typed that is not UTF-8 is refused here, before anything is sent.
  auto text = write_message(body);
  if (!text) return text.take_error();
  // The channel is registered before sending, so a reply that arrives before `recv_for` starts
  // still finds it.
  auto reply = std::make_shared<Channel<Json>>();
  {
    std::lock_guard lock(mu_);
    pending_[id] = reply;
  }
  // Erases only its own entry, since `deliver` or `drop_pending` may have removed it already.
  auto forget = [&] {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second == reply) pending_.erase(it);
  };
  {
    std::unique_lock lock(send_mu_);
    if (!writer_ || !send_text(*writer_, *text)) {
      // `send_mu_` is released first because `forget` takes `mu_`.
      lock.unlock();
      forget();
      return fail(kUnreachable);
    }
  }
  // Returns none when nothing arrives within `answer_wait`, or when `drop_pending` closes the
  // channel during `stop`.
  std::optional<Json> answer = reply->recv_for(timings_.answer_wait);
  if (!answer) {
    forget();
    return fail(kNoAnswer);
  }
  // Only a boolean true counts: {"ok":1} is a failure. The server's "err" text is used when
  // present, and "failed" otherwise.
  const Json& ok = (*answer)["ok"];
  if (ok.is_boolean() && ok.get<bool>()) return std::move(*answer);
  const Json& err = (*answer)["err"];
  if (err.is_string()) return fail(err.get<std::string>());
  return fail("failed");
}

bool Cloud::install_writer(LinkHalf half) {
  std::lock_guard lock(send_mu_);
  // The previous writer closes before the stop check, so a refused install still leaves no writer
  // behind.
  writer_.reset();
  // Checked under the writer's guard: `stop` marks the client before it takes the writer away,
  // so a half installed here is either refused or removed by `stop`.
  if (stopping()) return false;  // `half` closes here
  writer_.emplace(std::move(half));
  return true;
}

void Cloud::remove_writer() {
  std::optional<LinkHalf> old;
  {
    std::lock_guard lock(send_mu_);
    old.swap(writer_);
  }
  // `old` closes here: shutting the connection down wakes the reader.
}

// The map is swapped out under `mu_` and the channels are closed after the lock is released.
void Cloud::drop_pending() {
  std::map<std::uint64_t, std::shared_ptr<Channel<Json>>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(pending_);
  }
  for (auto& [id, channel] : ended) channel->close();
}

void Cloud::deliver(std::uint64_t id, Json reply) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(id);
  // Replies to ids that timed out and were forgotten are dropped. Erasing the entry makes a second
  // reply with the same id a no-op too.
  if (it == pending_.end()) return;
  it->second->send(std::move(reply));
  pending_.erase(it);
}

std::optional<std::string> Cloud::resume_token() {
  std::lock_guard lock(mu_);
  // A token kept only for this process wins over the stored one.
  if (token_) return token_;
  return load_token();
}

// --- Sign-in -------------------------------------------------------------------------------

Status Cloud::sign_in(bool register_account, const std::string& user, const std::string& pass,
                      const std::string& recovery, const std::string& totp) {
  set_error("");
  Json body = {
      {"user", user}, {"pass", pass}, {"recovery", recovery}, {"totp", totp}, {"device", device(local_)}};
  auto reply = request(register_account ? "register" : "login", std::move(body));
  if (!reply) return reply.take_error();
  Json answer = reply->is_object() ? std::move(*reply) : Json::object();
  // A "pending" string means the server wants approval; need_totp means it wants a code. Either
  // way the credentials are held in `Waiting` so `submit_code` can resend them.
  bool pending = answer["pending"].is_string();
  bool need_totp = answer["need_totp"].is_boolean() && answer["need_totp"].get<bool>();
  if (pending || need_totp) {
    // `code` is true if need_totp is set, or if the server reports "totp": true alongside a
    // pending approval.
    bool code = need_totp || (answer["totp"].is_boolean() && answer["totp"].get<bool>());
    auto held = std::make_unique<Waiting>(user, pass, code, pending);
    {
      std::lock_guard lock(mu_);
      waiting_ = std::move(held);
    }
    set_status("awaiting");
    return {};
  }
  {
    // `ended` is declared before the lock, so it is destroyed after the lock is released, and the
    // old password is wiped outside `mu_`.
    std::unique_ptr<Waiting> ended;
    std::lock_guard lock(mu_);
    ended.swap(waiting_);
  }
  {
    std::lock_guard lock(mu_);
    recovery_ = answer["recovery"].is_string() ? answer["recovery"].get<std::string>() : "";
  }
  std::string token = answer["token"].is_string() ? answer["token"].get<std::string>() : "";
  // A reply without "remember" is treated as remember = true.
  bool remember = answer["remember"].is_boolean() ? answer["remember"].get<bool>() : true;
  signed_in_with(token, remember);
  return {};
}

Status Cloud::submit_code(const std::string& code) {
  std::string user, pass;
  {
    std::lock_guard lock(mu_);
    if (!waiting_) return fail("sign in first");
    user = waiting_->user;
    pass = waiting_->pass;
  }
  // Copies are taken under the lock because `sign_in` takes `mu_` itself. The password copy is
  // wiped afterwards.
  Status result = sign_in(false, user, pass, "", code);
  wipe_text(pass);
  return result;
}

void Cloud::cancel_waiting() {
  {
    std::lock_guard lock(mu_);
    waiting_.reset();
  }
  set_status("signed-out");
}

void Cloud::signed_in_with(const std::string& token, bool remember) {
  {
    std::lock_guard lock(mu_);
    waiting_.reset();
  }
  // A remembered token goes to the token store; otherwise it lives only in `token_`, which
  // `resume_token` checks first.
  if (remember) {
    save_token(token);
  } else {
    std::lock_guard lock(mu_);
    token_ = token;
  }
  set_status("on");
  refresh();
}

Status Cloud::approve(const std::string& approval, const std::string& mode) {
  auto reply = request("approve", {{"approval", approval}, {"mode", mode}});
  if (!reply) return reply.take_error();
  refresh();
  return {};
}

// --- Authenticator codes ---------------------------------------------------------------------

Status Cloud::totp_setup() {
  auto reply = request("totp_setup", Json::object());
  if (!reply) return reply.take_error();
  // Both keys default to null, so the view always carries "secret" and "uri".
  Json setup = {{"secret", nullptr}, {"uri", nullptr}};
  if (reply->is_object()) {
    if (reply->contains("secret")) setup["secret"] = (*reply)["secret"];
    if (reply->contains("uri")) setup["uri"] = (*reply)["uri"];
  }
  std::lock_guard lock(mu_);
  totp_setup_ = std::move(setup);
  return {};
}

Status Cloud::totp_confirm(const std::string& code) {
  auto reply = request("totp_confirm", {{"code", code}});
  if (!reply) return reply.take_error();
  totp_cancel();
  refresh();
  return {};
}

void Cloud::totp_cancel() {
  std::lock_guard lock(mu_);
  totp_setup_ = nullptr;
}

Status Cloud::totp_off(const std::string& code) {
  auto reply = request("totp_off", {{"code", code}});
  if (!reply) return reply.take_error();
  refresh();
  return {};
}

// --- Account view --------------------------------------------------------------------------

std::string Cloud::json() const {
  nlohmann::json state = nlohmann::json::object();
  {
    // One look at every field, so the object never mixes two moments.
    std::lock_guard lock(mu_);
    state["status"] = status_;
    state["view"] = view_;
    state["error"] = error_;
    state["recovery"] = recovery_;
    if (waiting_) {
      state["waiting"] = {{"approval", waiting_->approval}, {"code", waiting_->code}};
    } else {
      state["waiting"] = nullptr;
    }
    state["totp_setup"] = totp_setup_;
    if (unproven_) state["unproven"] = true;
  }
  auto text = write_message(state);
  // If `write_message` refuses the state, for example text that is not UTF-8, it is still dumped
  // with invalid bytes replaced.
  return text ? *text : state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Cloud::refresh() {
  auto reply = request("state", Json::object());
  // On failure the previous view is kept.
  if (!reply) return;
  std::lock_guard lock(mu_);
  view_ = std::move(*reply);
}

void Cloud::clear_recovery() {
  std::lock_guard lock(mu_);
  recovery_.clear();
}

void Cloud::set_error(const std::string& text) {
  std::lock_guard lock(mu_);
  error_ = text;
}

bool Cloud::signed_in() const { return status() == "on"; }

void Cloud::sign_out() {
  std::optional<std::string> token;
  {
    std::lock_guard lock(mu_);
    // The in-memory token is taken out first and the stored one is used only if none was held.
    // Logout is sent whatever its result, with "" when no token exists.
    token.swap(token_);
    if (!token) token = load_token();
  }
  (void)request("logout", {{"token", token.value_or("")}});
  save_token(std::nullopt);
  set_status("signed-out");
  std::lock_guard lock(mu_);
  view_ = nullptr;
}

std::string Cloud::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Cloud::set_status(const std::string& value) {
  std::lock_guard lock(mu_);
  status_ = value;
}

bool Cloud::unproven() const {
  std::lock_guard lock(mu_);
  return unproven_;
}

void Cloud::set_unproven(bool value) {
  std::lock_guard lock(mu_);
  unproven_ = value;
}

std::string Cloud::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

std::string Cloud::recovery() const {
  std::lock_guard lock(mu_);
  return recovery_;
}

Json Cloud::view() const {
  std::lock_guard lock(mu_);
  return view_;
}

std::optional<std::pair<bool, bool>> Cloud::waiting_flags() const {
  std::lock_guard lock(mu_);
  if (!waiting_) return std::nullopt;
  return std::make_pair(waiting_->code, waiting_->approval);
}

// --- Life ----------------------------------------------------------------------------------

Cloud::Cloud(Timings timings, Local local)
    : timings_(std::move(timings)), local_(std::move(local)), wake_(::eventfd(0, EFD_CLOEXEC)) {}

Cloud::~Cloud() { stop(); }

void Cloud::begin(const std::string& server, const crypto::Key& server_key, Events events) {
  std::lock_guard lock(mu_);
  // A second `begin`, or a `begin` after `stop`, is ignored.
  if (stopping_ || supervisor_.joinable()) return;
  // The thread holds this record by reference: `stop`, which the destructor calls, joins it.
  supervisor_ = std::thread([this, server, server_key, events = std::move(events)] {
    supervise(server, server_key, *this, events);
  });
}

bool Cloud::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void Cloud::stop() {
  std::thread supervisor;
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    // Marks the client as stopping before anything is torn down. From here on `install_writer`
    // refuses, `on_worker` starts nothing and `pause` returns false.
    stopping_ = true;
    supervisor.swap(supervisor_);
  }
  stop_cv_.notify_all();
  // Writes to the eventfd to signal `wake_`; a descriptor that failed to open is skipped.
  if (wake_.get() >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  // Closing the send half wakes the reader; the requests still waiting end at once.
  remove_writer();
  drop_pending();
  if (supervisor.joinable()) supervisor.join();
  // Workers start only while not stopping, and the supervisor's reader may have started one
  // before it ended: they are taken once both are done.
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // Each worker's work must return before `stop` does.
  for (auto& worker : workers) worker.thread.join();
}

void Cloud::on_worker(std::function<void(Cloud&)> work) {
  std::vector<Worker> finished;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  // Workers whose work has returned are joined here, so the list stays short.
  for (auto it = workers_.begin(); it != workers_.end();) {
    // A thread whose flag is set has finished its work, so joining it costs nothing. Those threads
    // are joined at the end of this call.
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back(Worker{std::thread([this, done, work = std::move(work)] {
                                work(*this);
                                done->store(true);
                              }),
                              done});
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[cloud] cannot start a worker: %s\n", e.what());
  }
  for (auto& worker : finished) worker.thread.join();
}

bool Cloud::pause(std::chrono::milliseconds length) {
  // With `timings_.sleep` set, that function sleeps and stopping is checked afterwards. Otherwise
  // the wait ends early on `stop_cv_`. Either way the result is false once stopping.
  if (timings_.sleep) {
    timings_.sleep(length);
    return !stopping();
  }
  std::unique_lock lock(mu_);
  return !stop_cv_.wait_for(lock, length, [this] { return stopping_; });
}

// --- Start ---------------------------------------------------------------------------------

std::shared_ptr<Cloud> launch(const std::string& server, const crypto::Key& server_key,
                              Callback callback, Timings timings, Local local,
                              SignInAsked sign_in_asked) {
  auto cloud = std::make_shared<Cloud>(std::move(timings), std::move(local));
  cloud->begin(server, server_key, Events{std::move(callback), std::move(sign_in_asked)});
  return cloud;
}

void start(Callback callback, Local local, SignInAsked sign_in_asked) {
  settings::Settings settings = local.settings->load();
  std::string server(utf8::trim(settings.get("cloud_server")));
  std::string key_text(utf8::trim(settings.get("cloud_key")));
  // Exactly 64 hexadecimal digits.
  const std::optional<crypto::Key> key = proto::from_hex(key_text);
  // An unreadable key or an empty server setting leaves the process without a client.
  if (!key) return;
  if (server.empty()) return;

  std::lock_guard lock(slot_mu);
  // Later calls are ignored along with their callbacks.
  if (slot) return;  // the process's client runs already
  slot = std::make_shared<Cloud>(Timings{}, std::move(local));
  slot->begin(server, *key, Events{std::move(callback), std::move(sign_in_asked)});
}

std::shared_ptr<Cloud> get() {
  std::lock_guard lock(slot_mu);
  return slot;
}

Json device(const Local& local) {
  settings::Settings settings = local.settings->load();
  std::string name = settings.get("name");
  // The name falls back from the "name" setting to the computer name, then to "NYRO".
  if (name.empty()) name = local.computer.empty() ? "NYRO" : local.computer;
  // "host" is true only when the setting is exactly "1".
  return {{"host", settings.get("friends_can_join") == "1"},
          {"id", std::to_string(proto::client_token())},
          {"name", name}};
}

}  // namespace nyro::cloud
