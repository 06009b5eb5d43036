#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nyro::crypto {

namespace {

// libcrypto cleans itself up at exit from a handler it registers when first used. Objects made
// before that moment (the account client kept for the process's life among them) are destroyed
// after the clean-up, and their threads may still seal and open frames until they are joined:
// they would call a library that has let go of its state, and each such thread's error queue
// would be left behind. libcrypto is set up here, before main, without that handler; the
// process's end frees what it holds.
[[maybe_unused]] const bool kLibcryptoReady = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no secure randomness: nothing safe can run
  });
}

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;  // an empty span may have no storage at all
  init();
  randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t bound) {
  init();
  return randombytes_uniform(bound);
}

Digest sha256(ByteView data) {
  init();
  Digest out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Digest hmac_sha256(ByteView key, ByteView data) {
  init();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  Digest out{};
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

// libsodium 1.0.18 has no HKDF-SHA-256; it is two steps of its HMAC (RFC 5869).
Bytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  if (length > 255 * 32) std::abort();
  Digest zero{};
  Digest prk = hmac_sha256(salt.empty() ? ByteView(zero) : salt, ikm);
  Bytes out;
  out.reserve(length);
  Bytes block;
  Digest t{};
  std::size_t t_len = 0;
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block.assign(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t_len));
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(counter);
    t = hmac_sha256(prk, block);
    t_len = t.size();
    std::size_t take = std::min(t.size(), length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
  }
  wipe(prk);
  wipe(t);
  wipe(block);
  return out;
}

namespace {

// One OpenSSL cipher context per thread, made at its first datagram and kept for the next ones.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherContext() = default;
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

EVP_CIPHER_CTX* cipher_context() {
  thread_local CipherContext context;
  return context.ctx;
}

// Fetched once: looking the algorithm up by name for every datagram costs as much as sealing it.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

int int_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

Tag openssl_seal(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data) {
  Tag tag{};
  EVP_CIPHER_CTX* ctx = cipher_context();
  int length = 0;
  std::uint8_t tail[16];  // a stream cipher: the final step writes nothing
  // Failures here would be a broken library: the tag then stays zero and the datagram never opens.
  if (ctx == nullptr || chacha20_poly1305() == nullptr ||
      EVP_EncryptInit_ex2(ctx, chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), int_size(aad.size())) != 1) ||
      (!data.empty() &&
       EVP_EncryptUpdate(ctx, data.data(), &length, data.data(), int_size(data.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx, tail, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) !=
          1) {
    tag.fill(0);
  }
  return tag;
}

bool openssl_open(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                  const Tag& tag) {
  EVP_CIPHER_CTX* ctx = cipher_context();
  if (ctx == nullptr || chacha20_poly1305() == nullptr) return false;
  int length = 0;
  std::uint8_t tail[16];  // a stream cipher: the final step writes nothing
  Tag expected = tag;
  return EVP_DecryptInit_ex2(ctx, chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
         (aad.empty() ||
          EVP_DecryptUpdate(ctx, nullptr, &length, aad.data(), int_size(aad.size())) == 1) &&
         (data.empty() ||
          EVP_DecryptUpdate(ctx, data.data(), &length, data.data(), int_size(data.size())) == 1) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected.size()),
                             expected.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, tail, &length) == 1;
}

// libsodium wants a real pointer for the text even when it is empty, and an empty span may
// hold none.
std::uint8_t* text_pointer(std::span<std::uint8_t> data) {
  static std::uint8_t nothing = 0;
  return data.empty() ? &nothing : data.data();
}

}  // namespace

const char* library_name(AeadLibrary library) {
  return library == AeadLibrary::OpenSsl ? "OpenSSL" : "libsodium";
}

Tag seal_detached_on(AeadLibrary library, const Key& key, const Nonce& nonce, ByteView aad,
                     std::span<std::uint8_t> data) {
  if (library == AeadLibrary::OpenSsl) return openssl_seal(key, nonce, aad, data);
  init();
  Tag tag{};
  unsigned long long tag_len = 0;
  std::uint8_t* text = text_pointer(data);
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(text, tag.data(), &tag_len, text, data.size(),
                                                     aad.data(), aad.size(), nullptr, nonce.data(),
                                                     key.data());
  return tag;
}

bool open_detached_on(AeadLibrary library, const Key& key, const Nonce& nonce, ByteView aad,
                      std::span<std::uint8_t> data, const Tag& tag) {
  if (library == AeadLibrary::OpenSsl) return openssl_open(key, nonce, aad, data, tag);
  init();
  std::uint8_t* text = text_pointer(data);
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(text, nullptr, text, data.size(),
                                                            tag.data(), aad.data(), aad.size(),
                                                            nonce.data(), key.data()) == 0;
}

Tag seal_detached(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data) {
  return seal_detached_on(kAeadLibrary, key, nonce, aad, data);
}

bool open_detached(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                   const Tag& tag) {
  return open_detached_on(kAeadLibrary, key, nonce, aad, data, tag);
}

bool equal(ByteView a, ByteView b) {
  init();
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> secret) { sodium_memzero(secret.data(), secret.size()); }

}  // namespace nyro::crypto
