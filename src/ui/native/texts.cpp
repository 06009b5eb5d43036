/*
 * Builds the Arabic and English text tables and turns English error messages into keys of those
 * tables. from_page cuts the page's ar and en dictionary blocks out, hands each one to
 * parse_block, and then lays the OWN table over the result. texts() builds the process-wide table
 * once. explain_with maps a raw message to a key, through the host-stop parser first and then the
 * EXACT and CONTAINS rules, and looks the key up through a caller-supplied function. The window's
 * language is kept in an atomic so that other threads can read it.
 */
#include "ui/native/texts.h"

#include <array>
#include <atomic>
#include <optional>
#include <utility>

#include "ui/children.h"
#include "ui/page.h"

namespace nyro::ui::native {
namespace {

// One row of the window's own table: a key with its Arabic and English text.
struct Own {
  std::string_view key, ar, en;
};

// Texts the page does not have: the window's own.
constexpr std::array<Own, 58> OWN = {{
    {"shareTitle", "شارك لعبتك", "Share your game"},
    {"shareOff", "المشاركة متوقفة", "Sharing is off"},
    {"shareOn", "المشاركة شغالة", "Sharing is on"},
    {"shareWaiting", "بانتظار لاعب", "waiting for a player"},
    {"sharePlaying", "يلعبون الحين", "playing now"},
    {"shareStart", "ابدأ المشاركة", "Start sharing"},
    {"shareStop", "أوقف المشاركة", "Stop sharing"},
    {"inviteTitle", "دعوة عبر الإنترنت", "Invite over the internet"},
    {"inviteHint", "أرسل الرمز لصديقك عشان يلعب معك من بيته.",
     "Send the code to a friend so they can play with you from home."},
    {"pinLine", "الرمز السري", "PIN"},
    {"nobody", "ما أحد متصل الحين", "Nobody is connected"},
    {"joinTitle", "العب", "Play"},
    {"joinSub", "العب على جهاز في شبكتك أو بدعوة من صديق.",
     "Play on a PC on your network or with a friend's invite."},
    {"joinBtn", "انضم", "Join"},
    {"joinField", "عنوان أو رمز دعوة", "Address or invite code"},
    {"onNetwork", "أجهزة في شبكتك", "PCs on your network"},
    {"noneFound", "ما لقينا أي جهاز بعد", "No PC found yet"},
    {"disconnect", "اقطع الاتصال", "Disconnect"},
    {"connectedTo", "متصل", "Connected"},
    {"joining", "جاري الاتصال…", "Connecting…"},
    {"waitingOwner", "بانتظار موافقة صاحب الجهاز…", "Waiting for the PC owner to accept…"},
    {"friendsTitle", "الأصدقاء", "Friends"},
    {"signInPrompt", "سجّل دخولك عشان تلعب مع أصدقائك", "Sign in to play with your friends"},
    {"account", "الحساب", "Account"},
    {"back", "رجوع", "Back"},
    {"perfTitle", "الأداء", "Performance"},
    {"idle", "—", "—"},
    {"approveTitle", "جهاز جديد يبي يدخل حسابك", "A new device wants to sign in"},
    {"approveText", "إذا مو أنت، ارفض. \"هالمرة\" تدخله الحين وتسألك مرة ثانية المرة الجاية.",
     "If it is not you, refuse. \"This time\" lets it in now and asks again next time."},
    {"approveOnce", "هالمرة", "This time"},
    {"approveAlways", "دايمًا", "Always"},
    {"approveDeny", "ارفض", "Refuse"},
    {"awaiting", "بانتظار موافقة جهازك الثاني…", "Waiting for your other device to approve…"},
    {"recoveryTitle", "رمز الاسترداد", "Your recovery code"},
    {"recoveryText", "احفظ هالرمز في مكان آمن. تحتاجه إذا ما كان عندك جهاز موثوق متصل.",
     "Keep this code somewhere safe. You need it when no trusted device is online."},
    {"savedIt", "حفظته", "I saved it"},
    {"haveRecovery", "عندي رمز استرداد", "I have a recovery code"},
    {"recoveryField", "رمز الاسترداد", "Recovery code"},
    {"eNoTrusted",
     "ما فيه جهاز موثوق متصل يوافق. شغّل NYRO على جهازك الثاني أو استخدم رمز الاسترداد.",
     "No trusted device is online to approve. Open NYRO on another device or use your recovery "
     "code."},
    {"eDenied", "جهازك الثاني رفض الدخول.", "Your other device refused the sign-in."},
    {"eWrongRecovery", "رمز الاسترداد غلط.", "Wrong recovery code."},
    {"trusted", "موثوق", "Trusted"},
    {"version", "الإصدار", "Version"},
    {"whole", "الشاشة كاملة", "Whole screen"},
    {"totpTitle", "التحقق بخطوتين", "Two-step verification"},
    {"totpOff", "التحقق بخطوتين مو مفعّل. فعّله عشان يحتاج الدخول رمز من تطبيق المصادقة.",
     "Two-step verification is off. Turn it on to ask for a code from your authenticator app "
     "at sign-in."},
    {"totpOn", "التحقق بخطوتين مفعّل. لإيقافه اكتب الرمز الحالي.",
     "Two-step verification is on. Type the current code to turn it off."},
    {"totpEnable", "فعّل", "Turn on"},
    {"totpDisable", "أوقف", "Turn off"},
    {"totpScan",
     "امسح هذا بتطبيق المصادقة (Google أو Microsoft Authenticator) أو اكتب المفتاح بيدك، وبعدها "
     "اكتب الرمز اللي يطلع لك.",
     "Scan this with your authenticator app (Google or Microsoft Authenticator) or type the key "
     "by hand, then enter the code it shows."},
    {"totpField", "الرمز من التطبيق", "Code from the app"},
    {"totpConfirm", "تأكيد", "Confirm"},
    {"totpOr", "أو اكتب الرمز من تطبيق المصادقة", "or type the code from your authenticator app"},
    {"totpOnly", "اكتب الرمز من تطبيق المصادقة", "Type the code from your authenticator app"},
    {"verify", "تحقق", "Verify"},
    {"eWrongCode", "الرمز غلط أو انتهى وقته. اكتب الرمز الحالي من التطبيق.",
     "Wrong or expired code. Type the current code from the app."},
    {"key", "المفتاح", "Key"},
    {"joinRequest", "يبي ينضم ويلعب معك", "wants to join and play"},
}};

// A text with its "{}" (the first, if any) replaced by `value`.
std::string filled(std::string text, std::string_view value) {
  // Only the first "{}" is replaced. E.g. filled("a {} b {}", "x") gives "a x b {}"; a text
  // without "{}" comes back unchanged.
  if (const std::size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The characters a dictionary key may contain: ASCII letters, digits and underscore.
bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Pairs an English error message, or a part of one, with a text key.
struct ErrorRule {
  std::string_view message, key;
};

// Compared with ==, so a message matches only when it is exactly equal, with nothing before or
// after it.
constexpr std::array<ErrorRule, 19> EXACT = {{
    {"denied", "eDenied"},
    {"wrong PIN", "eWrongPin"},
    {"bad address", "eAddr"},
    {"not friends", "eNotFriends"},
    {"bad username", "eBadUser"},
    {"bad password", "eBadPass"},
    {"no such user", "eNoUser"},
    {"username taken", "eTaken"},
    {"that PC is offline", "ePcOff"},
    {"wrong recovery code", "eWrongRecovery"},
    {"the PC owner declined", "eDeclined"},
    {"the PC asked for its PIN", "eNeedPin"},
    {"the PC ended the session", "eEnded"},
    {"no trusted device online", "eNoTrusted"},
    {"wrong authenticator code", "eWrongCode"},
    {"lost connection to the PC", "eLost"},
    {"wrong username or password", "eWrongPass"},
    {"too many attempts, wait a minute", "eTooMany"},
    {"a stream is running: end it first, since installing or updating restarts NYRO", "eStreaming"},
}};

// Tried after EXACT, in table order, as substrings: the first rule whose text appears anywhere in
// the message wins.
constexpr std::array<ErrorRule, 5> CONTAINS = {{
    {"did not answer", "eNoAnswer"},
    {"cannot open UDP port", "eRunning"},
    {"locked", "eLocked"},
    {"link is no longer valid", "eLinkOld"},
    {"cannot reach the link", "eLinkDown"},
}};

}  // namespace

void Texts::parse_block(std::string_view block, std::unordered_map<std::string, std::string>& map) {
  std::size_t i = 0;
  // Scans for runs of key characters. A run followed directly by :' starts an entry, and its text
  // runs to the next quote that is not escaped.
  while (i < block.size()) {
    std::size_t end = i;
    while (end < block.size() && key_char(block[end])) ++end;
    // No key character here: step one byte on.
    if (end == i) {
      ++i;
      continue;
    }
    // The key must be followed at once by ':' and the opening quote; e.g. in "a: 'x'" the space
    // stops the match.
    if (end + 1 < block.size() && block[end] == ':' && block[end + 1] == '\'') {
      std::string key(block.substr(i, end - i));
      std::string text;
      std::size_t j = end + 2;
      // Reading stops at the closing quote or at the end of the block, so a text that is never
      // closed keeps what was read.
      while (j < block.size() && block[j] != '\'') {
        // A backslash takes the next byte as it is (\' gives ', \\ gives \, \n gives n).
        if (block[j] == '\\' && j + 1 < block.size()) ++j;
        text += block[j];
        ++j;
      }
      // A later entry with the same key replaces the earlier one.
      map.insert_or_assign(std::move(key), std::move(text));
      // Resumes just past the closing quote.
      i = j + 1;
    } else {
      // A key-like run that is not followed by :' is skipped whole.
      i = end;
    }
  }
}

Texts Texts::from_page(std::string_view page) {
  Texts t;
  // The leading "\n" requires each marker to start a line.
  const std::size_t ar = page.find("\nar: {");
  const std::size_t en = page.find("\nen: {");
  // Both markers are needed, with ar before en; otherwise no page texts are read, and only OWN
  // fills the tables.
  if (ar != std::string_view::npos && en != std::string_view::npos && en > ar) {
    // 6 is the length of "\nar: {" and "\nen: {", so each block starts right after its brace. The
    // Arabic block runs up to the English marker.
    const std::size_t ar_start = ar + 6, en_start = en + 6;
    parse_block(page.substr(ar_start, en - ar_start), t.ar_);
    // The English block ends at the first line that starts with "}" after its marker, or at the
    // page's end when there is none.
    const std::size_t close = page.find("\n}", en_start);
    parse_block(page.substr(en_start, close == std::string_view::npos ? std::string_view::npos
                                                                      : close - en_start),
                t.en_);
  }
  // OWN is applied last, so its texts replace any page text with the same key.
  for (const Own& own : OWN) {
    t.ar_.insert_or_assign(std::string(own.key), std::string(own.ar));
    t.en_.insert_or_assign(std::string(own.key), std::string(own.en));
  }
  return t;
}

std::string Texts::get(bool arabic, std::string_view key) const {
  const std::string k(key);
  const auto& first = arabic ? ar_ : en_;
  // E.g. when key "x" is only in the Arabic table, get(false, "x") returns the Arabic text; when
  // it is in neither table, get returns "x".
  if (auto it = first.find(k); it != first.end()) return it->second;
  if (auto it = ar_.find(k); it != ar_.end()) return it->second;
  return k;
}

// Unlike get, this never falls back to the other language or to the key.
bool Texts::has(bool arabic, std::string_view key) const {
  return (arabic ? ar_ : en_).contains(std::string(key));
}

const Texts& texts() {
  // A function-local static: it is built on the first call, and every later caller shares the same
  // table.
  static const Texts table = Texts::from_page(nyro::ui::page_html());
  return table;
}

namespace {
// Starts true, so texts read before the first snapshot are Arabic.
std::atomic<bool> WINDOW_ARABIC{true};
}  // namespace

void set_window_arabic(bool arabic) { WINDOW_ARABIC.store(arabic); }
bool window_arabic() { return WINDOW_ARABIC.load(); }

// EXACT is tried before CONTAINS. E.g. "wrong PIN" gives eWrongPin, and "account locked" gives
// eLocked through CONTAINS. An empty view means that no rule matched.
std::string_view error_key(std::string_view message) {
  for (const ErrorRule& rule : EXACT)
    if (message == rule.message) return rule.key;
  for (const ErrorRule& rule : CONTAINS)
    if (message.find(rule.message) != std::string_view::npos) return rule.key;
  return {};
}

namespace {

// "the host stopped unexpectedly", then nothing, " (exit code N)" or " (signal N)": the text of
// eHostStopped with how it ended in its "{}"; none for anything else.
std::optional<std::string> explain_host_stop(
    std::string_view message, const std::function<std::string(std::string_view)>& text) {
  // Only a message that starts with the host-stopped text counts; any other message returns none.
  if (!message.starts_with(kHostStoppedUnexpectedly)) return std::nullopt;
  std::string_view rest = message.substr(kHostStoppedUnexpectedly.size());
  std::string how;
  // With nothing after the prefix, how stays empty and the "{}" of eHostStopped is filled with
  // nothing.
  if (!rest.empty()) {
    std::string_view key;
    // Picks the key from the form of the tail: an exit code or a signal. The key stays empty for
    // any other tail.
    for (const auto& [said, k] :
         {std::pair<std::string_view, std::string_view>{" (exit code ", "hostExit"},
          {" (signal ", "hostSignal"}}) {
      if (rest.starts_with(said)) {
        key = k;
        rest.remove_prefix(said.size());
        break;
      }
    }
    // At least one digit must follow, then exactly ")". E.g. the tail " (exit code 3)" leaves
    // "3)", so digits is 1 and "3" fills hostExit. A tail such as " (exit code )" or " (signal 9)
    // x" returns none.
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (key.empty() || digits == 0 || digits == std::string_view::npos ||
        rest.substr(digits) != ")")
      return std::nullopt;
    how = " (" + filled(text(key), rest.substr(0, digits)) + ")";
  }
  return filled(text("eHostStopped"), how);
}

}  // namespace

std::string explain_with(std::string_view message,
                         const std::function<std::string(std::string_view)>& text) {
  // The host-stop form is checked first, because its tail carries a number that no exact rule can
  // match.
  if (auto host_stop = explain_host_stop(message, text)) return *host_stop;
  const std::string_view key = error_key(message);
  // When no key matches, the message is shown as it came, untranslated.
  return key.empty() ? std::string(message) : text(key);
}

std::string explain(const Texts& texts, bool arabic, std::string_view message) {
  // The lookup goes through get, so a key missing in the chosen language falls back to Arabic and
  // then to the key itself.
  return explain_with(message, [&](std::string_view key) { return texts.get(arabic, key); });
}

std::string explain_link(const Texts& texts, bool arabic, std::string_view error) {
  // "the relay server {address} could not be reached ({why}); {what the tunnel said}"
  constexpr std::string_view head = "the relay server ";
  constexpr std::string_view tail = " could not be reached (";
  std::string relay_line;
  std::string_view rest = error;
  // The relay part is split off only when the error starts with head, contains tail, and has a
  // later "); ". Otherwise the whole error goes on to explain.
  if (error.starts_with(head)) {
    const std::size_t end = error.find(tail);
    // rfind takes the last "); ". E.g. "the relay server R could not be reached (timeout); X did
    // not answer" gives address "R" and rest "X did not answer", which explain maps to eNoAnswer.
    // The reason in the parentheses is dropped.
    const std::size_t after = error.rfind("); ");
    if (end != std::string_view::npos && after != std::string_view::npos && after > end) {
      const std::string_view address = error.substr(head.size(), end - head.size());
      relay_line = filled(texts.get(arabic, "relayDown"), address) + ' ';
      // +3 skips the "); " separator.
      rest = error.substr(after + 3);
    }
  }
  // A rest containing "not installed" always gets linkMissing, ahead of the rule tables.
  const std::string why = rest.find("not installed") != std::string_view::npos
                              ? texts.get(arabic, "linkMissing")
                              : explain(texts, arabic, rest);
  return relay_line + why;
}

// own_text_key uses at(), so an index past the table throws std::out_of_range.
std::size_t own_text_count() { return OWN.size(); }
std::string_view own_text_key(std::size_t i) { return OWN.at(i).key; }

}  // namespace nyro::ui::native
