// The embedded page and video: the executable carries the files of src/ui/page byte for byte, the
// page's text dictionary and logo mark are written in the form the native window reads, and the
// video has the format the page and the router announce.
#include "ui/page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "ui/children.h"
#include "ui/updates.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every key of the dictionary, in the order both languages list them.
const char* const kKeys =
    "rolePc roleHh mode conn thisIp security encrypted morning evening tagHost tagHostLive tagPlay "
    "tagPlayLive live waitHh connecting offline waitConn stopped startHost stopHost startPlay "
    "stopPlay frames speed resolution session last60 chartIdle gFps gFpsTag gLat gLatTag "
    "streamingNow waitStream excellent good high ofTarget target network decode lost chMbps chLat "
    "pinTitle pinOn pinOff encoder connected port gpu hostFoot pcsTitle scan scanning manualPh "
    "noPcs pressScan stream edit auto quitWith or settings tabLook tabPad tabStream tabDevices "
    "accent accentD theme themeD dark light players owner guest wantsJoinShort wantsJoin accept "
    "deny kick kbm noPlayers startFirst sharing wholeScreen notRunning refresh playersN joinReq "
    "targetMissing friendHint waitAccept eDeclined intro introD skip language languageD devName "
    "devNameD gamepad gamepadD rumble rumbleD swapAb swapAbD swapXy swapXyD quitCombo quitComboD "
    "quitHold quitHoldD captureKeys captureKeysD adaptive adaptiveD full_colorT full_colorD "
    "clipboardT clipboardD micT micD match_resT match_resD mic_deviceT mic_deviceD ctxCopyIp "
    "ctxConnect ctxCopyPin ctxSwitchTo ctxTurnOn ctxTurnOff ctxCloseSettings padX "
    "virtual_displayT virtual_displayD relay_serverT relay_serverD viaServer acctTitle acctIntro "
    "username password signIn signUp signOut working friends addFriend addFriendPh requestSent "
    "wantsFriend pendingFriend cancel online offline playOn removeFriend noFriends myDevices "
    "thisDevice connectMine forgetDevice connecting2 privacyNote cloudOff cloudDown "
    "cloudConnecting cloudUnproven eTaken eWrongPass eBadUser eBadPass eNoUser ePcOff eNotFriends "
    "eTooMany eLocked friends_can_joinT friends_can_joinD stay_onlineT stay_onlineD cloud_serverT "
    "cloud_serverD updateReady updateNow updating updateFailed later installHint installNow "
    "installing eStreaming offerTitle offerText offerJoin offerNo copyCode copyNyroLink codeHint "
    "linkTitle linkMake linkNew linkStop copy copied linkOff linkStarting linkFailed linkMissing "
    "relayDown "
    "viaInternet eLinkOld eLinkDown manualLinkPh padA padB padY padMenu padLR keyQuit keyFull "
    "keyMouse padHint resD fpsD quality qualityD codec codecD fullscreen fullscreenD audio audioD "
    "overlay overlayD streamHint autoHost autoHostD atLogin atLoginD newPin newPinD newPinBtn "
    "paired pairedD noPaired unpair device pairedOn eNeedPin eWrongPin eBusy eAddr eLost eEnded "
    "eNoAnswer eRunning eDecoder eHostStopped hostExit hostSignal";

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Entry {
  std::string key, text;
  bool spans_lines = false;
};

bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads one block the way the native window does: a run of key characters directly followed by
// a colon and an apostrophe starts an entry whose text runs to the next unescaped apostrophe.
std::vector<Entry> parse_block(const std::string& block) {
  std::vector<Entry> out;
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t j = i;
    while (j < block.size() && key_char(block[j])) ++j;
    if (j > i && j + 1 < block.size() && block[j] == ':' && block[j + 1] == '\'') {
      Entry e;
      e.key = block.substr(i, j - i);
      std::size_t k = j + 2;
      while (k < block.size() && block[k] != '\'') {
        if (block[k] == '\\' && k + 1 < block.size()) ++k;
        if (block[k] == '\n') e.spans_lines = true;
        e.text += block[k++];
      }
      out.push_back(e);
      i = k + 1;
    } else {
      i = j > i ? j : i + 1;
    }
  }
  return out;
}

struct Dictionary {
  std::vector<Entry> ar, en;
  bool found = false;
};

Dictionary dictionary(const std::string& page) {
  Dictionary d;
  const auto ar = page.find("\nar: {");
  const auto en = page.find("\nen: {");
  if (ar == std::string::npos || en == std::string::npos) return d;
  auto en_end = page.find("\n}", en + 6);
  if (en_end == std::string::npos) en_end = page.size();
  d.ar = parse_block(page.substr(ar + 6, en - (ar + 6)));
  d.en = parse_block(page.substr(en + 6, en_end - (en + 6)));
  d.found = true;
  return d;
}

TEST(EmbeddedPage, CarriesTheFilesOfTheSourceTreeByteForByte) {
  const std::string dir = std::string(NYRO_SOURCE_DIR) + "/src/ui/page/";
  const std::string page = read_file(dir + "index.html");
  const std::string video = read_file(dir + "intro.mp4");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(nyro::ui::page_html() == page);
  EXPECT_TRUE(nyro::ui::intro_video() == video);
}

TEST(EmbeddedPage, DictionaryReadsAsTheNativeWindowParsesIt) {
  const std::string page(nyro::ui::page_html());
  ASSERT_NE(page.find("\nconst L = {\nar: {\n"), std::string::npos);
  ASSERT_NE(page.find("\n},\nen: {\n"), std::string::npos);
  const Dictionary d = dictionary(page);
  ASSERT_TRUE(d.found);
  const std::vector<std::string> keys = words(kKeys);
  ASSERT_EQ(keys.size(), 265u);

  struct Lang {
    const char* name;
    const std::vector<Entry>& entries;
  };
  for (const Lang& lang : {Lang{"ar", d.ar}, Lang{"en", d.en}}) {
    SCOPED_TRACE(lang.name);
    std::vector<std::string> got;
    std::map<std::string, std::string> first;
    for (const Entry& e : lang.entries) {
      got.push_back(e.key);
      EXPECT_FALSE(e.spans_lines) << e.key;
      EXPECT_FALSE(e.text.empty()) << e.key;
      // The key "offline" stands twice; both places say the same.
      auto [at, fresh] = first.emplace(e.key, e.text);
      if (!fresh) {
        EXPECT_EQ(at->second, e.text) << e.key;
      }
    }
    EXPECT_EQ(got, keys);
    EXPECT_EQ(first.size(), 264u);
    EXPECT_NE(first["updateReady"].find("{v}"), std::string::npos);
  }

  // The Arabic texts are written with no apostrophe; the English ones escape theirs.
  for (const Entry& e : d.ar) EXPECT_EQ(e.text.find('\''), std::string::npos) << e.key;
  // Texts that name the product write NYRO, in both languages.
  std::map<std::string, std::string> ar, en;
  for (const Entry& e : d.ar) ar[e.key] = e.text;
  for (const Entry& e : d.en) en[e.key] = e.text;
  for (const char* key : {"acctTitle", "cloudOff", "offerTitle", "updateReady", "eRunning"}) {
    EXPECT_NE(ar[key].find("NYRO"), std::string::npos) << key;
    EXPECT_NE(en[key].find("NYRO"), std::string::npos) << key;
  }
  // The main button's start texts end with two blanks and the arrow of their direction.
  EXPECT_EQ(en["startHost"], "Start streaming  →");
  EXPECT_EQ(en["startPlay"], "Start playing  →");
  EXPECT_TRUE(ar["startHost"].ends_with("  ←"));
  EXPECT_TRUE(ar["startPlay"].ends_with("  ←"));
  EXPECT_EQ(en["copyNyroLink"], "Copy nyro:// link");
  // The controller's refusal to install or update during a stream is explained.
  EXPECT_NE(page.find("const STREAM_RUNNING = '" + std::string(nyro::ui::kStreamRunning) + "';"),
            std::string::npos);
  // A host that ended by itself is explained, with how it ended in the place kept for it.
  EXPECT_NE(
      page.find("const HOST_STOPPED = '" + std::string(nyro::ui::kHostStoppedUnexpectedly) + "';"),
      std::string::npos);
  for (const auto* table : {&ar, &en}) {
    EXPECT_NE(table->at("eHostStopped").find("{}"), std::string::npos);
    EXPECT_NE(table->at("hostExit").find("{}"), std::string::npos);
    EXPECT_NE(table->at("hostSignal").find("{}"), std::string::npos);
  }
  // The microphone output's description names the sink the settings pick by default.
  const std::string sink(nyro::settings::kPlayersSink);
  EXPECT_NE(ar["mic_deviceD"].find("module-null-sink sink_name=" + sink + " "), std::string::npos);
  EXPECT_NE(en["mic_deviceD"].find("module-null-sink sink_name=" + sink + " "), std::string::npos);
}

TEST(EmbeddedPage, LogoMarkIsWrittenWithWholeNumberMovesLinesAndCloses) {
  const std::string page(nyro::ui::page_html());
  const auto mark = page.find("class=\"mark\"");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_NE(page.find("viewBox=\"0 0 1542 1353\"", mark), std::string::npos);
  const auto d = page.find(" d=\"", mark);
  ASSERT_NE(d, std::string::npos);
  const auto end = page.find('"', d + 4);
  const std::vector<std::string> tokens = words(page.substr(d + 4, end - d - 4));
  ASSERT_FALSE(tokens.empty());
  int polygons = 0;
  auto whole = [](const std::string& s, int limit) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return std::stoi(s) <= limit;
  };
  for (std::size_t i = 0; i < tokens.size();) {
    const std::string& tok = tokens[i];
    if (tok == "Z") {
      ++i;
      continue;
    }
    ASSERT_TRUE(tok[0] == 'M' || tok[0] == 'L') << tok;
    if (tok[0] == 'M') ++polygons;
    ASSERT_LT(i + 1, tokens.size());
    EXPECT_TRUE(whole(tok.substr(1), 1542)) << tok;
    EXPECT_TRUE(whole(tokens[i + 1], 1353)) << tokens[i + 1];
    i += 2;
  }
  EXPECT_GE(polygons, 1);
  EXPECT_EQ(tokens.front()[0], 'M');
  EXPECT_EQ(tokens.back(), "Z");
}

// Texts from the state (names from the network, window titles, error texts) must never be read
// as markup: the script builds every element through the DOM and sets texts only.
TEST(EmbeddedPage, ScriptNeverWritesMarkup) {
  const std::string page(nyro::ui::page_html());
  for (const char* writer :
       {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "DOMParser",
        "createContextualFragment", "eval(", "new Function", "srcdoc", "javascript:"})
    EXPECT_EQ(page.find(writer), std::string::npos) << writer;
  // Nothing is loaded from elsewhere: no external script, style, font or image.
  for (const char* external : {"<script src", "rel=\"stylesheet", "@import", "@font-face",
                               "src=\"http", "href=\"http", "url(http", "url(\"http", "url('http"})
    EXPECT_EQ(page.find(external), std::string::npos) << external;
}

// The format checks read the embedded bytes back through ffprobe.
TEST(EmbeddedPage, IntroVideoHasTheAnnouncedFormat) {
  nyro::test::TempHome home;
  std::filesystem::create_directories(home.root());
  const std::string file = (home.root() / "intro.mp4").string();
  {
    std::ofstream out(file, std::ios::binary);
    const auto video = nyro::ui::intro_video();
    out.write(video.data(), static_cast<std::streamsize>(video.size()));
  }
  const auto streams = nyro::test::run_process(
      {"ffprobe", "-v", "error", "-show_entries",
       "stream=codec_type,codec_name,profile,level,width,height,nb_frames,r_frame_rate,time_base",
       "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1", file});
  ASSERT_EQ(streams.exit_code, 0) << streams.err;
  for (const char* field :
       {"codec_type=video", "codec_name=h264", "profile=High", "level=42", "width=1920",
        "height=1080", "nb_frames=413", "r_frame_rate=60/1", "time_base=1/15360"})
    EXPECT_NE(streams.out.find(std::string(field) + "\n"), std::string::npos) << field;
  EXPECT_EQ(streams.out.find("codec_type=audio"), std::string::npos);
  EXPECT_NE(streams.out.find("duration=6.88"), std::string::npos) << streams.out;

  const auto packets =
      nyro::test::run_process({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                               "packet=flags", "-of", "csv", file});
  ASSERT_EQ(packets.exit_code, 0) << packets.err;
  std::vector<int> sync;
  int n = 0;
  std::istringstream lines(packets.out);
  for (std::string line; std::getline(lines, line);) {
    ++n;
    if (line.find(",K") != std::string::npos) sync.push_back(n);
  }
  EXPECT_EQ(n, 413);
  EXPECT_EQ(sync, (std::vector<int>{1, 251}));

  // Boxes: the file type first with its brands, then the media data before the movie box.
  const std::string bytes(nyro::ui::intro_video());
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  EXPECT_EQ(bytes.substr(8, 24), std::string("isom\0\0\x02\0isomiso2avc1mp41", 24));
  std::vector<std::string> boxes;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t size = (std::size_t{b(0)} << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  std::erase(boxes, "free");
  EXPECT_EQ(boxes, (std::vector<std::string>{"ftyp", "mdat", "moov"}));
}

}  // namespace
