/*
 * Delivers one alert message to a program, an HTTP server or a mail server. CommandSink, HttpSink
 * and MailSink each pack a display text, a closure and a second, plain string into an AlertSink;
 * the closure keeps its own copy of the settings and calls RunCommand, PostHttp or SendMail. Those
 * three block until the delivery succeeds, fails or times out, return whether it was taken, and
 * leave a short outcome in *detail. Each delivery has its own child process or curl handle, so
 * deliveries share only libcurl's one-time global setup and the process environment.
 */
#include "cli/alert_sinks.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "cli/message_text.h"
#include "cli/session.h"
#include "platform/strformat.h"

extern char** environ;

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// ---- a command -------------------------------------------------------------

bool Reap(pid_t pid, int* status, Clock::time_point until) {
  // Polls every 10 ms because waitpid itself takes no time-out. The child is checked before the
  // clock, so even a deadline already past gives it one look.
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true; // not ours any more: nothing to wait for
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Builds the child's environment and arguments, spawns it, and waits up to timeout; only exit
// status 0 counts as delivered.
bool RunCommand(const std::string& program, double timeout, const AlertMessage& m,
                std::string* detail) {
  std::vector<std::pair<std::string, std::string> > vars = AlertEnvironment(m);
  std::vector<std::string> drop = {"DOSEDESK_MQTT_PASSWORD"};
  // The inherited copies of the message's variables go too: with two entries of one name, which
  // value the child sees would depend on its own library.
  for (const auto& v : vars) drop.push_back(v.first);
  std::vector<std::string> env = ChildEnvironment(environ, drop);
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not grow or go away before
  // posix_spawnp returns; a later push_back could move the strings.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = AlertKindName(m.event.kind);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as its input the child reads end of file at once, instead of taking this
  // program's input or waiting on it.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out ends whatever it started, and
  // the signals this program ignores or catches back at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  // Group 0 means a new group whose id is the child's own pid, which is what the kill(-pid, ...)
  // calls below rely on.
  posix_spawnattr_setpgroup(&attr, 0);
  // The child would otherwise inherit the blocked signals of the thread that spawns it, and a
  // blocked SIGTERM would not end it.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Each of the three attributes above is ignored unless its flag is set here.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Returns the error number itself rather than setting errno, hence strerror(rc). A program name
  // without a slash is looked up in PATH.
  const int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *detail = Text<CliText::SinkCannotRun>(std::strerror(rc));
    return false;
  }
  const auto after = [](double s) { return After(Clock::now(), s); };
  int status = 0;
  if (!Reap(pid, &status, after(timeout))) {
    // The negative pid signals the whole group. SIGTERM leaves 2 seconds to tidy up, then SIGKILL
    // cannot be caught, and the last Reap collects the child so that it does not stay a zombie.
    // With a timeout of 10 the call can take about 10 + 2 + 5 = 17 seconds. An exit with 0 after
    // SIGTERM still counts as not delivered.
    kill(-pid, SIGTERM);
    if (!Reap(pid, &status, after(2.0))) {
      kill(-pid, SIGKILL);
      Reap(pid, &status, after(5.0));
    }
    *detail = Text<CliText::SinkTimedOut>(StrFormat("%g", timeout));
    return false;
  }
  if (WIFEXITED(status)) {
    *detail = Text<CliText::SinkExit>(std::to_string(WEXITSTATUS(status)));
    return WEXITSTATUS(status) == 0;
  }
  if (WIFSIGNALED(status)) *detail = Text<CliText::SinkSignal>(std::to_string(WTERMSIG(status)));
  return false;
}

// ---- libcurl ---------------------------------------------------------------

void InitCurl() {
  // The global setup must come before the first handle. Deliveries on several threads may get here
  // together: call_once lets one do it and holds the others until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Without a write callback libcurl prints the answer's body on standard output. Claiming fewer
// bytes than were given would abort the transfer.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// Owns one handle and the lists it points to. libcurl does not copy the lists, so they are freed
// after the handle; an unused list is null, which curl_slist_free_all accepts. h is null when
// libcurl could not make a handle, so callers check it first.
struct Easy {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* rcpt = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Easy() { h = curl_easy_init(); }
  ~Easy() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    curl_slist_free_all(rcpt);
  }
};

void CommonOptions(Easy& e, const std::string& url, const std::string& cafile, double timeout,
                   const char* protocols) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  // A URL of any other scheme fails instead of being fetched.
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L); // worker threads: no SIGALRM for time-outs
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
  // Connecting may use half of the whole time: a timeout of 20 gives 20000 ms in all and 10000 ms
  // to connect.
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 500));
  // libcurl writes into this buffer during the transfer, so it lives in Easy beside the handle.
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.error);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, Discard);
  if (!cafile.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, cafile.c_str());
}

// The error buffer has the particulars of this transfer; it starts zeroed, so an empty one means
// falling back to the general text for the code.
std::string CurlFailure(const Easy& e, CURLcode rc) {
  return e.error[0] ? std::string(e.error) : std::string(curl_easy_strerror(rc));
}

bool PostHttp(const HttpSinkConfig& c, const AlertMessage& m, std::string* detail) {
  InitCurl();
  Easy e;
  if (!e.h) {
    *detail = Text<CliText::SinkNoCurl>();
    return false;
  }
  CommonOptions(e, c.url, c.cafile, c.timeoutSeconds, "http,https");
  const std::string body = c.json ? AlertJson(m).dump() : AlertText(m);
  e.headers = curl_slist_append(e.headers, c.json ? "Content-Type: application/json"
                                                  : "Content-Type: text/plain; charset=utf-8");
  // Push services take a title from this header, as encoded-words when it is not ASCII.
  if (!c.json)
    e.headers =
        curl_slist_append(e.headers, ("Title: " + HeaderText(AlertSubject(m), " ")).c_str());
  if (!c.secretHeader.empty()) e.headers = curl_slist_append(e.headers, c.secretHeader.c_str());
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  // The size has to be set before COPYPOSTFIELDS, which copies the body at that moment and would
  // otherwise measure it up to the first zero byte.
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(e.h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  const CURLcode rc = curl_easy_perform(e.h);
  // CURLE_OK only means that an answer came: a 404 gets past this check and is turned down by its
  // code below.
  if (rc != CURLE_OK) {
    *detail = CurlFailure(e, rc);
    return false;
  }
  long code = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
  *detail = StrFormat("HTTP %ld", code);
  // Redirects are not followed, so a 301 counts as not taken.
  return code >= 200 && code < 300;
}

// A mail on its way out: at is how much libcurl has taken already and never passes data.size().
struct Upload {
  std::string data;
  size_t at = 0;
};

// Hands over the next piece, at most size * n bytes; returning 0 ends the mail. With 1000 bytes
// and a buffer of 400 the calls return 400, 400, 200 and 0.
size_t ReadUpload(char* buf, size_t size, size_t n, void* p) {
  Upload* u = static_cast<Upload*>(p);
  const size_t len = std::min(size * n, u->data.size() - u->at);
  std::memcpy(buf, u->data.data() + u->at, len);
  u->at += len;
  return len;
}

// The names come from fixed tables because those of strftime follow the locale, while mail headers
// need English. The time is UTC, which makes the +0000 right: time 0 gives "Thu, 01 Jan 1970
// 00:00:00 +0000".
std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return StrFormat("%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                   kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Mail lines end in CR LF: a bare LF is refused by servers that guard
// against smuggled commands, and one that takes it sees a single line,
// too long once the text is not ASCII.
std::string CrLf(const std::string& text) {
  // Expects bare LF in the input: an existing CR LF would come out as CR CR LF.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool SendMail(const MailSinkConfig& c, const AlertMessage& m, std::string* detail) {
  InitCurl();
  Easy e;
  if (!e.h) {
    *detail = Text<CliText::SinkNoCurl>();
    return false;
  }
  CommonOptions(e, c.url, c.cafile, c.timeoutSeconds, "smtp,smtps");
  // smtp:// must turn to TLS with STARTTLS or fail: the password never
  // crosses the network in the clear.
  curl_easy_setopt(e.h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Without a user name no login is tried.
  if (!c.username.empty()) {
    curl_easy_setopt(e.h, CURLOPT_USERNAME, c.username.c_str());
    curl_easy_setopt(e.h, CURLOPT_PASSWORD, c.password.c_str());
  }
  curl_easy_setopt(e.h, CURLOPT_MAIL_FROM, ("<" + c.from + ">").c_str());
  std::string toHeader;
  // One pass fills both lists: rcpt decides who gets the mail, toHeader is only what the reader
  // sees.
  for (const std::string& to : c.to) {
    e.rcpt = curl_slist_append(e.rcpt, ("<" + to + ">").c_str());
    toHeader += (toHeader.empty() ? "" : ", ") + to;
  }
  curl_easy_setopt(e.h, CURLOPT_MAIL_RCPT, e.rcpt);
  Upload u;
  u.data = "Date: " + MailDate() + "\r\nFrom: " + c.from + "\r\nTo: " + toHeader +
           "\r\nSubject: " + HeaderText(AlertSubject(m), "\r\n ") +
           StrFormat("\r\nMessage-ID: <dosedesk.%lld.%d.%llu@localhost>",
                     static_cast<long long>(std::time(nullptr)), static_cast<int>(getpid()), m.id) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           AlertText(m) + "\r\n\r\n" + CrLf(AlertJson(m).dump(2)) + "\r\n";
  // Lines of the body never start with a dot alone on a line; libcurl
  // escapes leading dots itself.
  curl_easy_setopt(e.h, CURLOPT_READFUNCTION, ReadUpload);
  // Only the pointer is kept, so u must outlive curl_easy_perform.
  curl_easy_setopt(e.h, CURLOPT_READDATA, &u);
  // Makes libcurl send a mail, drawing its text from ReadUpload.
  curl_easy_setopt(e.h, CURLOPT_UPLOAD, 1L);
  const CURLcode rc = curl_easy_perform(e.h);
  if (rc != CURLE_OK) {
    *detail = CurlFailure(e, rc);
    return false;
  }
  long code = 0;
  // A refusal has already failed the transfer above, so the code only serves the detail here,
  // unlike in PostHttp.
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
  *detail = StrFormat("SMTP %ld", code);
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // Three bytes make 24 bits, read as four 6-bit digits from the top. n bytes fill n + 1 digits
    // and '=' pads the rest: "M" (0x4D) gives v = 0x4D0000, digits 19 and 16, so "TQ==".
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

} // namespace

std::string HeaderText(const std::string& utf8, const char* between) {
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return utf8;
  // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word
  // of 72, inside the 75 the RFC allows.
  constexpr std::size_t kChunk = 45;
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t end = std::min(at + kChunk, utf8.size());
    // UTF-8 continuation bytes look like 10xxxxxx, so the cut moves back until a character starts
    // there. With a two-byte character at 44 and 45, end goes from 45 to 44. The end > at + 1 test
    // keeps at least one byte per word, so malformed text cannot stall the loop.
    while (end < utf8.size() && end > at + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end; // never inside a character
    if (!out.empty()) out += between;
    out += "=?UTF-8?B?" + Base64(std::string_view(utf8).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::vector<std::string> ChildEnvironment(char** envp, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = envp; e && *e; ++e) {
    const std::string s = *e;
    // Whole names are compared: dropping "A" keeps "AB=1". An entry without '=' is taken as a name
    // altogether.
    const std::string name = s.substr(0, s.find('='));
    bool dropped = false;
    for (const std::string& d : drop) dropped = dropped || d == name;
    if (!dropped) out.push_back(s);
  }
  return out;
}

std::string RedactedUrl(const std::string& url) {
  std::string s = url;
  // The query and fragment go first, so that a '/' or '@' inside them cannot mislead the searches
  // below.
  const std::size_t cut = s.find_first_of("?#");
  if (cut != std::string::npos) s.erase(cut);
  const std::size_t scheme = s.find("://");
  const std::size_t hostAt = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t slash = s.find('/', hostAt);
  const std::size_t at = s.rfind('@', slash == std::string::npos ? s.size() : slash);
  if (at != std::string::npos && at >= hostAt) s.erase(hostAt, at + 1 - hostAt);
  return s;
}

// The closure captures by value, as it runs long after this call has returned.
AlertSink CommandSink(const std::string& program, double timeoutSeconds) {
  return {Text<CliText::SinkCommand>(program),
          [program, timeoutSeconds](const AlertMessage& m, std::string* d) {
            return RunCommand(program, timeoutSeconds, m, d);
          },
          "command " + program};
}

// The closure's copy of c holds the full URL and the secret header; both strings get only the
// redacted URL.
AlertSink HttpSink(const HttpSinkConfig& c) {
  return {c.json ? Text<CliText::SinkWebhook>(RedactedUrl(c.url))
                 : Text<CliText::SinkTextPost>(RedactedUrl(c.url)),
          [c](const AlertMessage& m, std::string* d) { return PostHttp(c, m, d); },
          (c.json ? "webhook " : "post ") + RedactedUrl(c.url)};
}

// The user name and password stay in the closure's copy of c; the strings carry just the
// recipients and the redacted URL.
AlertSink MailSink(const MailSinkConfig& c) {
  std::string to;
  for (const std::string& t : c.to) to += (to.empty() ? "" : ", ") + t;
  return {Text<CliText::SinkMail>(to, RedactedUrl(c.url)),
          [c](const AlertMessage& m, std::string* d) { return SendMail(c, m, d); },
          "mail " + to + " " + RedactedUrl(c.url)};
}

} // namespace cli
