// The control centre's request reader and form decoder. Properties: the verdict and the request
// do not depend on how the bytes are cut into reads; a request that is served has passed the
// Host rule and the body limit and carries valid UTF-8; a form decodes to valid UTF-8 keys and
// values, and the form written back with every byte escaped decodes to the same form.
#include <algorithm>
#include <string>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "ui/http.h"

namespace {

class Pieces final : public nyro::ui::ByteSource {
 public:
  Pieces(const std::string& text, std::size_t step, bool fail_at_end)
      : text_(text), step_(step), fail_at_end_(fail_at_end) {}
  long read(char* buffer, std::size_t size) override {
    if (pos_ == text_.size()) return fail_at_end_ ? -1 : 0;
    std::size_t n = std::min({size, step_, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  const std::string& text_;
  std::size_t step_;
  bool fail_at_end_;
  std::size_t pos_ = 0;
};

std::string escape_all(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::ui;
  nyro::fuzz::Input in(data, size);
  const std::size_t step = 1 + in.byte() % 64;
  const bool fail_at_end = in.flag();
  const std::string raw = in.text(in.rest());

  Pieces whole_source(raw, raw.size() + 1, fail_at_end);
  Pieces cut_source(raw, step, fail_at_end);
  const ReadResult whole = read_request(whole_source, kPort);
  const ReadResult cut = read_request(cut_source, kPort);
  FUZZ_CHECK(whole.verdict == cut.verdict);
  if (whole.verdict == Verdict::Serve) {
    FUZZ_CHECK(whole.request.method == cut.request.method);
    FUZZ_CHECK(whole.request.path == cut.request.path);
    FUZZ_CHECK(whole.request.body == cut.request.body);
    FUZZ_CHECK(raw.find("127.0.0.1:47811") != std::string::npos);
    FUZZ_CHECK(nyro::utf8::valid(whole.request.body));
    FUZZ_CHECK(whole.request.body.size() <= 3 * kMaxBody);
  }

  const Form decoded = form(raw);
  std::string written;
  for (const auto& [key, value] : decoded) {
    FUZZ_CHECK(nyro::utf8::valid(key) && nyro::utf8::valid(value));
    if (!written.empty()) written += '&';
    written += escape_all(key) + "=" + escape_all(value);
  }
  FUZZ_CHECK(form(written) == decoded);
  return 0;
}
