// The --alert-* options and the sinks they make (Linux build).
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "cli/alert_keep.h"
#include "cli/alert_sinks.h"
#include "cli/alerts.h"
#include "cli/message_text.h"
#include "cli/secret_file.h"
#include "cli/status_json.h"

namespace cli {
namespace {

// Accepts the text only when all of it is one finite number: "0.3" passes, while "0.3x", "nan" and
// "inf" do not. *out is left alone on failure.
bool ParseNumber(const std::string& text, const char* option, double* out, std::string* error) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so *end is the terminator only when the
  // whole text was taken. Empty text would pass that test as well and needs its own. A number too
  // large, such as 1e999, comes back infinite and is refused.
  if (text.empty() || *end != '\0' || !std::isfinite(v)) {
    *error = Text<CliText::AlertNotANumber>(option, text);
    return false;
  }
  *out = v;
  return true;
}

// A secret's text: the file's first line. Warns when others may read it.
bool ReadSecret(const std::string& path, const char* option, const Alerts::Log& log,
                std::string* secret, std::string* error) {
  SecretFile file;
  if (!ReadSecretFile(path, &file)) {
    *error = Text<CliText::AlertFileUnreadable>(option, path);
    return false;
  }
  // Refused here, so that a caller never goes on with an empty header value or password.
  if (file.text.empty()) {
    *error = Text<CliText::AlertFileEmpty>(option, path);
    return false;
  }
  // Only a warning: the secret is used all the same.
  if (file.readableByOthers) log(true, Text<CliText::AlertSecretReadableByOthers>(path));
  *secret = file.text;
  return true;
}

bool HasScheme(const std::string& url, std::initializer_list<const char*> schemes) {
  for (const char* s : schemes)
    if (url.compare(0, std::strlen(s), s) == 0) return true;
  return false;
}

} // namespace

// Binds each option to a field of *a, which CLI11 fills while parsing, so *a must outlive the
// parse. Checks on a single value sit here; those that need several options together are in
// MakeAlerts.
void AddAlertOptions(CLI::App* cmd, AlertArgs* a) {
  const char* g = "Alerts";
  cmd->add_flag("--alert-on-alarm", a->onAlarm,
                "Alert when the instrument's alarm state turns on (its own threshold)")
      ->group(g);
  // Kept as text, not as a number, so that an empty string means "not given" and 0 remains a
  // usable threshold. MakeAlerts does the parsing.
  cmd->add_option("--alert-above", a->above,
                  "Alert when the mean of the last --alert-mean seconds is above VALUE (in the "
                  "unit of --alert-mode)")
      ->type_name("VALUE")
      ->group(g);
  cmd->add_option("--alert-clear-below", a->clearBelow,
                  "The episode ends only when the mean stays below VALUE (default: the "
                  "--alert-above value) for --alert-clear-after seconds")
      ->type_name("VALUE")
      ->group(g);
  cmd->add_option("--alert-mean", a->meanSeconds, "Seconds the mean is taken over (default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1.0, 86400.0))
      ->group(g);
  cmd->add_option("--alert-clear-after", a->clearAfter,
                  "Seconds every trigger must stay clear before an episode ends (default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0))
      ->group(g);
  // Names outside ModeNames() are refused while parsing, before MakeAlerts looks the mode up.
  cmd->add_option("--alert-mode", a->meanMode,
                  "The mode whose readings --alert-above is about (default gamma)")
      ->check(CLI::IsMember(ModeNames()))
      ->group(g);
  cmd->add_option("--alert-remind", a->remindMinutes,
                  "A reminder (event reminder) every MINUTES while an episode lasts, with the "
                  "first fresh block after that time; fractions too, 0.5 is 30 s (default: none)")
      ->type_name("MINUTES")
      ->check(CLI::Range(0.0, 10080.0))
      ->group(g);
  // The lowest value accepted is 1, and MakeAlerts takes anything above 0 as the rule being on, so
  // giving this option always turns it on.
  cmd->add_option("--alert-lost-after", a->lostAfter,
                  "Alert (event lost, then back) when no fresh block came for SECONDS; watch "
                  "ends on a lost instrument and sends it then")
      ->type_name("SECONDS")
      ->check(CLI::Range(1.0, 864000.0))
      ->group(g);
  // Each use adds a program, and each program becomes a sink of its own, with its own queue and
  // retries.
  cmd->add_option("--alert-command", a->commands,
                  "Run PROGRAM (no shell) with the event (start, end, reminder, lost, back, test) "
                  "as its argument and the reading in DOSEDESK_* variables; repeatable")
      ->type_name("PROGRAM")
      ->group(g);
  // One limit shared by all the commands.
  cmd->add_option("--alert-command-timeout", a->commandTimeout,
                  "Seconds a command may run before it is ended and counted failed (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0))
      ->group(g);
  cmd->add_option("--alert-webhook", a->webhooks,
                  "POST the status object plus the event as JSON to URL (http or https); "
                  "repeatable")
      ->type_name("URL")
      ->group(g);
  cmd->add_option("--alert-post", a->posts,
                  "POST the message as plain text to URL, as push services (ntfy) take it; "
                  "repeatable")
      ->type_name("URL")
      ->group(g);
  cmd->add_option("--alert-secret-file", a->secretFile,
                  "Send the first line of F as the value of the --alert-secret-header header with "
                  "every webhook and post")
      ->type_name("F")
      ->group(g);
  cmd->add_option("--alert-secret-header", a->secretHeader,
                  "The header the secret goes in (default Authorization)")
      ->type_name("NAME")
      ->group(g);
  // Goes to the webhook, post and mail sinks alike.
  cmd->add_option("--alert-cafile", a->cafile,
                  "Verify HTTPS and SMTP servers with this CA (PEM) instead of the system's")
      ->type_name("CA.pem")
      ->check(CLI::ExistingFile)
      ->group(g);
  cmd->add_option("--alert-smtp", a->smtp,
                  "Mail alerts through smtp://HOST[:PORT] (STARTTLS, required) or "
                  "smtps://HOST[:PORT] (TLS)")
      ->type_name("URL")
      ->group(g);
  cmd->add_option("--alert-mail-from", a->mailFrom, "The sender's address")
      ->type_name("ADDR")
      ->group(g);
  cmd->add_option("--alert-mail-to", a->mailTo, "A recipient; repeatable")
      ->type_name("ADDR")
      ->group(g);
  cmd->add_option("--alert-smtp-user", a->smtpUser, "The SMTP user name")->type_name("U")->group(g);
  cmd->add_option("--alert-smtp-password-file", a->smtpPasswordFile,
                  "Read the SMTP password from the first line of F (never on the command line)")
      ->type_name("F")
      ->group(g);
  // At least 1, as a queue of none could hold no message for its worker to send.
  cmd->add_option("--alert-queue", a->queue,
                  "Messages kept per sink while it is down (default 1000; beyond, the oldest "
                  "goes, logged)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000))
      ->group(g);
  cmd->add_option("--alert-state", a->stateDir,
                  "Keep the messages not yet sent in DIR/alerts-pending.json (rewritten whole at "
                  "each change) and send them first at the next start, so a restart or a crash "
                  "loses none; serve takes $STATE_DIRECTORY (systemd's StateDirectory=) when it "
                  "is not given")
      ->type_name("DIR")
      ->group(g);
  cmd->add_option("--alert-drain", a->drain,
                  "At the end, seconds the pending messages may still take (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0))
      ->group(g);
  // Takes the place of a rule: with this flag MakeAlerts accepts sinks that have nothing to
  // trigger them.
  cmd->add_flag("--alert-test", a->test,
                "Send one test message to every sink and exit: 0 when every sink took it, 9 when "
                "one did not")
      ->group(g);
}

// Checks the options against each other and builds the rules, the sinks and the queue settings, in
// that order. A null result has two meanings: with *error set the options were refused, with
// *error empty no alerts were asked for. The caller must look at *error to tell them apart.
std::unique_ptr<Alerts> MakeAlerts(const AlertArgs& a, const Alerts::Log& log, std::string* error) {
  // Cleared first, because an old text left in it would turn "no alerts" into a failure.
  error->clear();
  AlertRuleConfig r;
  r.onInstrumentAlarm = a.onAlarm;
  r.meanRule = !a.above.empty();
  if (r.meanRule && !ParseNumber(a.above, "--alert-above", &r.above, error)) return nullptr;
  // Without a level of its own the episode clears at the same value that starts it.
  r.clearBelow = r.above;
  if (!a.clearBelow.empty()) {
    if (!r.meanRule) {
      *error = Text<CliText::AlertNeeds>("--alert-clear-below", "--alert-above");
      return nullptr;
    }
    if (!ParseNumber(a.clearBelow, "--alert-clear-below", &r.clearBelow, error)) return nullptr;
    // Above 0.3 with clear below 0.2 leaves a band in which an episode neither starts nor ends.
    // Clear below 0.4 is refused: a mean of 0.35 would be over the threshold and clear at once.
    // Equal values pass.
    if (r.clearBelow > r.above) {
      *error = Text<CliText::AlertNotAbove>("--alert-clear-below", "--alert-above");
      return nullptr;
    }
  }
  r.meanMode = ModeFromName(a.meanMode);
  r.meanSeconds = a.meanSeconds;
  r.clearSeconds = a.clearAfter;
  // The option is in minutes, the rule in seconds: 0.5 becomes 30.
  r.reminderSeconds = a.remindMinutes * 60;
  r.lostAfterSeconds = a.lostAfter;

  std::vector<AlertSink> sinks;
  for (const std::string& c : a.commands) sinks.push_back(CommandSink(c, a.commandTimeout));
  std::string secretHeader;
  // Only the HTTP sinks send the secret, so a secret file without a webhook or post is refused
  // instead of being silently unused.
  if (!a.secretFile.empty()) {
    if (a.webhooks.empty() && a.posts.empty()) {
      *error =
          Text<CliText::AlertNeedsEither>("--alert-secret-file", "--alert-webhook", "--alert-post");
      return nullptr;
    }
    std::string secret;
    if (!ReadSecret(a.secretFile, "--alert-secret-file", log, &secret, error)) return nullptr;
    // The file is read once and the finished "NAME: secret" line is shared by every HTTP sink.
    secretHeader = a.secretHeader + ": " + secret;
  }
  // Two passes over the same code, webhooks first with json 1, then posts with json 0, so both
  // kinds get the same checks and settings.
  for (int json = 1; json >= 0; --json) {
    for (const std::string& url : json ? a.webhooks : a.posts) {
      // The message shows the url through RedactedUrl, since a url can carry a user name and
      // password.
      if (!HasScheme(url, {"http://", "https://"})) {
        *error = Text<CliText::AlertNotHttpUrl>(json ? "--alert-webhook" : "--alert-post",
                                                RedactedUrl(url));
        return nullptr;
      }
      HttpSinkConfig h;
      h.url = url;
      h.json = json != 0;
      h.secretHeader = secretHeader;
      h.cafile = a.cafile;
      sinks.push_back(HttpSink(h));
    }
  }
  if (!a.smtp.empty()) {
    if (!HasScheme(a.smtp, {"smtp://", "smtps://"})) {
      *error = Text<CliText::AlertNotSmtpUrl>("--alert-smtp", RedactedUrl(a.smtp));
      return nullptr;
    }
    // Both addresses are needed: a mail has to have a sender and at least one recipient.
    if (a.mailFrom.empty() || a.mailTo.empty()) {
      *error =
          Text<CliText::AlertNeedsBoth>("--alert-smtp", "--alert-mail-from", "--alert-mail-to");
      return nullptr;
    }
    MailSinkConfig m;
    m.url = a.smtp;
    m.from = a.mailFrom;
    m.to = a.mailTo;
    m.username = a.smtpUser;
    m.cafile = a.cafile;
    if (!a.smtpPasswordFile.empty()) {
      // A password means nothing to the server without the user it belongs to.
      if (a.smtpUser.empty()) {
        *error = Text<CliText::AlertNeeds>("--alert-smtp-password-file", "--alert-smtp-user");
        return nullptr;
      }
      if (!ReadSecret(a.smtpPasswordFile, "--alert-smtp-password-file", log, &m.password, error))
        return nullptr;
    }
    sinks.push_back(MailSink(m));
  } else if (!a.mailFrom.empty() || !a.mailTo.empty() || !a.smtpUser.empty() ||
             !a.smtpPasswordFile.empty()) {
    *error = Text<CliText::AlertMailNeedsSmtp>();
    // Mail settings without a server are an error, as no sink would be made from them and the user
    // would wait for mail in vain.
    return nullptr;
  }

  // Reminders do not count as a rule: they repeat an episode that another rule has started.
  const bool anyRule = r.onInstrumentAlarm || r.meanRule || r.lostAfterSeconds > 0;
  if (sinks.empty()) {
    // With no sink it is an error only if something was asked for. The default state folder is not
    // counted, as it can be set without the user wanting alerts; then *error stays empty and
    // alerts are simply off.
    if (anyRule || a.test || !a.stateDir.empty()) *error = Text<CliText::AlertNowhereToGo>();
    return nullptr;
  }
  // Sinks without a rule would never get a message, except in a test.
  if (!anyRule && !a.test) {
    *error = Text<CliText::AlertNoRule>();
    return nullptr;
  }
  AlertQueueConfig q;
  q.capacity = a.queue;
  // A folder given by option wins over the default. With neither, keepFile stays empty and the
  // queues live in memory only.
  const std::string& stateDir = a.stateDir.empty() ? a.stateDirDefault : a.stateDir;
  if (!stateDir.empty()) {
    std::error_code ec;
    // The error_code form does not throw: a missing folder and one that cannot be examined both
    // give false. The folder is not created here.
    if (!std::filesystem::is_directory(stateDir, ec)) {
      *error = Text<CliText::AlertStateNotFolder>(
          a.stateDir.empty() ? "$STATE_DIRECTORY" : "--alert-state", stateDir);
      return nullptr;
    }
    q.keepFile = (std::filesystem::path(stateDir) / kKeptAlertsFile).string();
  }
  // Reached only when every check has passed, so no half-configured object is handed out.
  return std::make_unique<Alerts>(r, std::move(sinks), q, a.drain, log);
}

} // namespace cli
