// Fuzzes the account link's frame reader and its JSON: a stream of sealed, replayed, flipped and
// raw frames goes through a socket pair into the reader.
// Input: records of [kind:1][length:2 little-endian][bytes]; kind % 4: 0 seal the bytes as a
// frame, 1 copy the bytes raw into the stream, 2 seal the bytes and flip one bit, 3 send the
// last sealed frame again.
// Properties: only the reader's own error texts come out; an opened frame is exactly the text
// sealed under that counter and is valid UTF-8; whatever parses as JSON writes back to text that
// parses to the same value.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "cloud/link_half.h"
#include "core/utf8.h"

using namespace nyro;

namespace {

crypto::Key fixed_key() {
  crypto::Key key;
  key.fill(0x5a);
  return key;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cloud::LinkHalf sender(cloud::SocketFd(), fixed_key());
  std::map<std::uint64_t, std::string> sealed;
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> last;
  for (std::size_t at = 0; at + 3 <= size;) {
    std::uint8_t kind = data[at] % 4;
    std::size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    length = std::min(length, size - at);
    std::string bytes(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (kind == 0 || kind == 2) {
      sealed[sender.counter] = bytes;
      last = cloud::seal_frame(sender, bytes);
      std::vector<std::uint8_t> frame = last;
      if (kind == 2 && frame.size() > 4) frame[4 + length % (frame.size() - 4)] ^= 0x10;
      stream.insert(stream.end(), frame.begin(), frame.end());
    } else if (kind == 1) {
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    } else {
      stream.insert(stream.end(), last.begin(), last.end());
    }
  }

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  cloud::LinkHalf receiver{cloud::SocketFd{pair[0]}, fixed_key()};
  std::thread writer([&stream, fd = pair[1]] {
    (void)cloud::send_all(fd, stream);
    ::shutdown(fd, SHUT_WR);
  });
  for (;;) {
    std::uint64_t before = receiver.counter;
    auto text = cloud::read_text(receiver);
    if (!text) {
      const std::string& e = text.error();
      check(e == "frame too large" || e == "forged or corrupted frame" || e == "not text" ||
            e == "the connection was closed");
      if (e == "forged or corrupted frame") check(receiver.counter == before);
      break;
    }
    check(receiver.counter == before + 1);
    check(sealed.count(before) == 1 && sealed[before] == *text);
    check(utf8::valid(*text));
    if (auto value = cloud::parse_message(*text)) {
      auto written = cloud::write_message(*value);
      check(written.ok());
      auto again = cloud::parse_message(*written);
      check(again.has_value() && *again == *value);
    }
  }
  writer.join();
  ::close(pair[1]);
  return 0;
}
