#include "ui/native/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace nyro::ui::native {
namespace {

class RecordingController : public Controller {
 public:
  std::vector<std::string> calls;
  std::string state_json() override { return "{}"; }
  std::string route(std::string_view method, std::string_view path,
                    std::string_view body) override {
    calls.push_back(std::string(method) + " " + std::string(path) + " " + std::string(body));
    return "{}";
  }
  void polled() override {}
  bool stay_when_closed() override { return false; }
};

TEST(Fields, CommitRules) {
  struct Case {
    Field field;
    const char* old;    // the setting's value, which the box was filled with
    const char* typed;  // the box's text when it is left
    const char* body;   // what is sent; nullptr: nothing
  };
  const Case cases[] = {
      {Field::DeviceName, "", "  Gaming PC  ", "name=Gaming%20PC"},
      {Field::DeviceName, "Gaming PC", "Gaming PC", nullptr},
      {Field::DeviceName, "Gaming PC", " Gaming PC ", nullptr},  // the same once trimmed
      {Field::DeviceName, "Gaming PC", "", "name="},
      {Field::DeviceName, "PC", "\xE2\x80\x83غرفة a&b=c\t",
       "name=%D8%BA%D8%B1%D9%81%D8%A9%20a%26b%3Dc"},
      {Field::RelayServer, "relay.example.org", "relay.example.org", nullptr},
      {Field::RelayServer, "", "", nullptr},
      {Field::RelayServer, "relay.example.org", "other.example.org ",
       "relay_server=other.example.org"},
      {Field::CloudServer, "", "acct.example.org:9000", "cloud_server=acct.example.org%3A9000"},
      {Field::MicDevice, "", " hw:1 ", "mic_device=hw%3A1"},
      {Field::KeyQuit, "Q", "q", nullptr},  // upper-cased it is the same key
      {Field::KeyQuit, "Q", "w", "key_quit=W"},
      {Field::KeyFull, "F", " ", "key_full=%20"},  // key boxes are not trimmed
      {Field::KeyMouse, "M", "\xC3\xA9", "key_mouse=%C3%89"},
      // Boxes read by actions save nothing.
      {Field::JoinCode, "", "NYRO-ABCD", nullptr},
      {Field::Password, "", "secret", nullptr},
      {Field::AuthCode, "", "123456", nullptr},
  };
  for (const Case& c : cases) {
    const auto body = commit_body(c.field, c.old, c.old, c.typed);
    if (c.body == nullptr)
      EXPECT_EQ(body, std::nullopt) << static_cast<int>(c.field) << " '" << c.typed << "'";
    else
      EXPECT_EQ(body, std::optional<std::string>(c.body)) << static_cast<int>(c.field);
  }
  // A box left as it was filled saves nothing, even when the setting has since changed.
  EXPECT_EQ(
      commit_body(Field::RelayServer, "new.example.org", "old.example.org", "old.example.org"),
      std::nullopt);
}

TEST(Fields, SavingGoesThroughTheRouterAndRefreshesTheDeviceRecordOnlyForTheName) {
  RecordingController ctl;
  std::vector<std::string> after;
  auto hook = [&](std::string_view key) { after.emplace_back(key); };

  EXPECT_EQ(commit_setting(ctl, Field::DeviceName, "PC", "PC", " Gaming PC ", hook),
            "name=Gaming%20PC");
  EXPECT_EQ(commit_setting(ctl, Field::RelayServer, "", "", "relay.example.org", hook),
            "relay_server=relay.example.org");
  EXPECT_EQ(commit_setting(ctl, Field::RelayServer, "relay.example.org", "relay.example.org",
                           "relay.example.org", hook),
            std::nullopt);
  EXPECT_EQ(ctl.calls,
            (std::vector<std::string>{"POST /api/settings name=Gaming%20PC",
                                      "POST /api/settings relay_server=relay.example.org"}));
  // The hook decides what a key needs (the name refreshes the device record); it hears of
  // every saved key and of nothing that was not saved.
  EXPECT_EQ(after, (std::vector<std::string>{"name", "relay_server"}));
}

TEST(Fields, SettingsBoxesTakeAsMuchAsTheSettingAccepts) {
  // A box full to its limit holds a value the setting takes; one more character is refused.
  for (int i = 0; i < FIELD_COUNT; ++i) {
    const Field f = static_cast<Field>(i);
    const BoxRules& rules = box_rules(f);
    EXPECT_EQ(rules.password, f == Field::Password) << i;
    if (rules.setting.empty()) continue;
    settings::Settings settings;
    EXPECT_TRUE(settings.set(rules.setting, std::string(rules.limit, 'A'))) << rules.setting;
    EXPECT_FALSE(settings.set(rules.setting, std::string(rules.limit + 1, 'A'))) << rules.setting;
  }
}

TEST(Fields, EnterCarriesOutTheActionOfTheFormTheBoxIsIn) {
  const char* setup =
      R"({"cloud":{"status":"on","totp_setup":{"secret":"JBSW","uri":"otpauth://totp/x"},)"
      R"("view":{"totp":false}}})";
  struct Case {
    Field field;
    const char* state;
    const char* act;  // nullptr: none (the box saves its setting instead)
  };
  const Case cases[] = {
      {Field::JoinCode, "{}", "Join"},
      {Field::FriendName, "{}", "FriendAdd"},
      {Field::User, "{}", "SignIn(0)"},
      {Field::Password, "{}", "SignIn(0)"},
      {Field::Recovery, "{}", "SignIn(0)"},
      // The authenticator box: the code of a waiting sign-in, the set-up's confirmation while
      // the set-up is shown (also when codes are already on), else switching codes off.
      {Field::AuthCode, R"({"cloud":{"status":"awaiting","waiting":{"code":true}}})",
       "Totp(login)"},
      {Field::AuthCode,
       R"({"cloud":{"status":"awaiting","totp_setup":{"secret":"S","uri":"otpauth://x"}}})",
       "Totp(login)"},
      {Field::AuthCode, setup, "Totp(confirm)"},
      {Field::AuthCode,
       R"({"cloud":{"status":"on","totp_setup":{"secret":"S","uri":"u"},"view":{"totp":true}}})",
       "Totp(confirm)"},
      {Field::AuthCode, R"({"cloud":{"status":"on","totp_setup":null,"view":{"totp":true}}})",
       "Totp(off)"},
      // A set-up without its URI is drawn with its confirmation box all the same.
      {Field::AuthCode,
       R"({"cloud":{"status":"on","totp_setup":{"secret":"S","uri":null},"view":{"totp":true}}})",
       "Totp(confirm)"},
      {Field::AuthCode, R"({"cloud":{"status":"on","totp_setup":{},"view":{"totp":false}}})",
       "Totp(confirm)"},
      {Field::PlayPin, "{}", "PlayPin"},
      {Field::AuthCode, "{}", "Totp(off)"},
      {Field::DeviceName, setup, nullptr},
      {Field::RelayServer, "{}", nullptr},
      {Field::KeyMouse, "{}", nullptr},
  };
  for (const Case& c : cases) {
    const auto act = enter_act(c.field, parse(c.state));
    if (c.act == nullptr)
      EXPECT_EQ(act, std::nullopt) << static_cast<int>(c.field);
    else
      EXPECT_EQ(act ? describe(*act) : "none", c.act)
          << static_cast<int>(c.field) << " " << c.state;
  }
}

}  // namespace
}  // namespace nyro::ui::native
