#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/alert_sinks.h"

namespace {

TEST(AlertSinks, UrlsInTheLogLoseTheirCredentialsAndQueries) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://user:pa55@hooks.example.org/x/y?token=abc", "https://hooks.example.org/x/y"},
      {"smtp://me%40x:secret@mail.example.org:587", "smtp://mail.example.org:587"},
      {"http://127.0.0.1:8080/hook#frag", "http://127.0.0.1:8080/hook"},
      {"https://ntfy.sh/topic", "https://ntfy.sh/topic"},
      {"http://host/path@with-at", "http://host/path@with-at"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::RedactedUrl(c.in), c.out) << c.in;
}

TEST(AlertSinks, AChildNeverInheritsTheSecretsOrStaleAlertVariables) {
  std::string a = "PATH=/usr/bin", b = "DOSEDESK_MQTT_PASSWORD=hunter2", c = "DOSEDESK_VALUE=9",
              d = "HOME=/root", e = "DOSEDESK_MQTT_PASSWORDX=kept";
  char* envp[] = {a.data(), b.data(), c.data(), d.data(), e.data(), nullptr};
  EXPECT_EQ(
      cli::ChildEnvironment(envp, {"DOSEDESK_MQTT_PASSWORD", "DOSEDESK_VALUE"}),
      (std::vector<std::string>{"PATH=/usr/bin", "HOME=/root", "DOSEDESK_MQTT_PASSWORDX=kept"}));
}

TEST(AlertSinks, AHeaderOutsideAsciiIsSentAsEncodedWordsThatNeverSplitACharacter) {
  EXPECT_EQ(cli::HeaderText("dosedesk 20417: alert start (alarm)", " "),
            "dosedesk 20417: alert start (alarm)");
  EXPECT_EQ(cli::HeaderText("тревога", " "), "=?UTF-8?B?0YLRgNC10LLQvtCz0LA=?=");
  // 23 two-byte letters: a cut at 45 bytes would fall inside the 23rd, so
  // the first word stops before it.
  std::string letters;
  for (int i = 0; i < 23; ++i) letters += "ж";
  EXPECT_EQ(cli::HeaderText(letters, "\r\n "),
            "=?UTF-8?B?0LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LbQttC20LY=?=\r\n"
            " =?UTF-8?B?0LY=?=");
}

} // namespace
