// The window's texts in Arabic and English: the web page's dictionary, read from the embedded
// page, with the window's own table on top; and the turning of English error messages into
// text keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nyro::ui::native {

class Texts {
 public:
  // Reads the dictionary of a page ("\nar: {" ... "\nen: {" ... "\n}"), then adds the window's
  // own table over it. A page without the two blocks gives the window's own table alone.
  static Texts from_page(std::string_view page);

  // The text of key in Arabic (arabic) or English; else the Arabic text; else the key itself.
  std::string get(bool arabic, std::string_view key) const;
  // Whether key has a text of its own in that language (no falling back).
  bool has(bool arabic, std::string_view key) const;
  std::size_t size() const { return ar_.size() + en_.size(); }
  // Every text of one language, by key.
  const std::unordered_map<std::string, std::string>& entries(bool arabic) const {
    return arabic ? ar_ : en_;
  }
  // Sets one text.
  void put(bool arabic, std::string key, std::string text) {
    (arabic ? ar_ : en_).insert_or_assign(std::move(key), std::move(text));
  }

  // Reads one block of key:'text' entries into map (later entries replace earlier ones).
  static void parse_block(std::string_view block,
                          std::unordered_map<std::string, std::string>& map);

 private:
  std::unordered_map<std::string, std::string> ar_, en_;
};

// The process-wide texts, made from the embedded page on first use (thread-safe).
const Texts& texts();

// The window's language as threads other than the window's read it: whether the texts are
// Arabic. The window sets it whenever it takes a state; Arabic until then.
void set_window_arabic(bool arabic);
bool window_arabic();

// The text key for a known English error message, or an empty view when none matches.
std::string_view error_key(std::string_view message);
// The user-facing text for an error message in the given language: the translated text of its
// key, or the message itself when no rule knows it. A host that stopped unexpectedly is said so
// with how it ended (its exit code or signal) in words of the language.
std::string explain(const Texts& texts, bool arabic, std::string_view message);
// explain() with the texts looked up through `text` (a key to its text).
std::string explain_with(std::string_view message,
                         const std::function<std::string(std::string_view)>& text);

// Why a link could not be made, as the page says it: the relay server that could not be reached
// by its address, then a missing cloudflared, or else what explain() makes of the rest.
std::string explain_link(const Texts& texts, bool arabic, std::string_view error);

// The window's own text keys, in table order (for tests).
std::size_t own_text_count();
std::string_view own_text_key(std::size_t i);

}  // namespace nyro::ui::native
