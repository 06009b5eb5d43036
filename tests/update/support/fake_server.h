// An account server in memory that speaks the update operations: it hands out a release with
// a manifest signed by the test key, in chunks, and takes uploads. Switches make it misbehave
// the ways a real server or a broken network can.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/base64.h"
#include "update/server.h"
#include "update/support/test_key.h"

namespace nyro::test {

class FakeUpdateServer : public update::Server {
 public:
  using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& body)>;

  FakeUpdateServer() {
    handlers_ = {
        {"update_info", [this](const nlohmann::json&) { return update_info(); }},
        {"update_chunk", [this](const nlohmann::json& body) { return update_chunk(body); }},
        {"publish_begin", [this](const nlohmann::json& body) { return publish_begin(body); }},
        {"publish_chunk", [this](const nlohmann::json& body) { return publish_chunk(body); }},
        {"publish_end", [this](const nlohmann::json& body) { return publish_end(body); }},
    };
  }

  // The release offered for download, with a manifest signed for exactly these bytes.
  void offer(const std::string& version, std::vector<std::uint8_t> release) {
    manifest = signed_manifest(version, release);
    served = std::move(release);
  }

  // --- switches ---
  nlohmann::json manifest = nlohmann::json::object();  // the reply to "update_info"
  std::vector<std::uint8_t> served;                    // what the chunks carry
  std::size_t chunk_size = 4096;
  bool flip_byte = false;   // one byte of the download differs from the signed release
  std::size_t extra = 0;    // bytes sent beyond the signed size
  bool bad_base64 = false;  // chunks carry text that is not Base64
  std::optional<nlohmann::json> chunk_reply;  // every chunk request gets this reply
  std::map<std::string, std::string> refuse;  // op -> error text of a failed request
  std::string publish_key{kTestPublicKey};    // what "publish_begin" reports as "public"
  std::string connection = "on";

  // --- what the client sent ---
  struct Sent {
    std::string op;
    nlohmann::json body;
  };
  std::vector<Sent> sent;
  std::vector<std::uint8_t> uploaded;

  Result<nlohmann::json> request(std::string_view op, nlohmann::json body) override {
    std::lock_guard lock(mutex_);
    sent.push_back({std::string(op), body});
    if (auto refused = refuse.find(std::string(op)); refused != refuse.end()) {
      return fail(refused->second);
    }
    auto handler = handlers_.find(std::string(op));
    if (handler == handlers_.end()) return fail("unknown operation");
    return handler->second(body);
  }
  std::string status() const override { return connection; }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.op);
    return out;
  }

 private:
  Result<nlohmann::json> update_info() { return manifest; }

  Result<nlohmann::json> update_chunk(const nlohmann::json& body) {
    std::vector<std::uint8_t> bytes = served;
    if (flip_byte && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x01;
    bytes.resize(bytes.size() + extra, 0x5a);
    const auto offset = body.at("offset").get<std::uint64_t>();
    if (chunk_reply) return *chunk_reply;
    if (bad_base64) return nlohmann::json{{"data", "!!!!"}};
    if (offset >= bytes.size()) return nlohmann::json{{"data", ""}};
    const auto end = std::min<std::size_t>(bytes.size(), offset + chunk_size);
    std::span<const std::uint8_t> chunk(bytes.data() + offset, end - offset);
    return nlohmann::json{{"data", update::b64_encode(chunk)}};
  }

  Result<nlohmann::json> publish_begin(const nlohmann::json&) {
    uploaded.clear();
    return nlohmann::json{{"public", publish_key}, {"upload", "upload-1"}};
  }

  Result<nlohmann::json> publish_chunk(const nlohmann::json& body) {
    auto bytes = update::b64_decode(body.at("data").get<std::string>());
    if (!bytes || body.at("offset").get<std::uint64_t>() != uploaded.size()) {
      return fail("bad chunk");
    }
    uploaded.insert(uploaded.end(), bytes->begin(), bytes->end());
    return nlohmann::json::object();
  }

  Result<nlohmann::json> publish_end(const nlohmann::json&) { return nlohmann::json::object(); }

  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace nyro::test
