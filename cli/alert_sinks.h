// The places alerts go (Linux build: a command, HTTP(S) and SMTP through
// libcurl). Secrets are read from files by the caller and live only in
// memory: never in a log line, an argument or a child's environment.
#pragma once
#include <string>
#include <vector>

#include "cli/alert_queue.h"

namespace cli {

// Runs program (no shell) with the event as its one argument and the
// reading in DOSEDESK_* variables; it took the message when it exits 0
// within timeoutSeconds. A program still running then is ended (its process
// group: SIGTERM, then SIGKILL). Its output goes to standard error, so it
// never mixes with rows on standard output.
AlertSink CommandSink(const std::string& program, double timeoutSeconds);

struct HttpSinkConfig {
  std::string url; // http:// or https://
  bool json = true; // false: the text line as text/plain, as push services take it
  std::string secretHeader; // "Name: value", or empty
  std::string cafile; // verify the server with this CA (else the system's)
  double timeoutSeconds = 20;
};
// Took it: a 2xx answer.
AlertSink HttpSink(const HttpSinkConfig& c);

struct MailSinkConfig {
  std::string url; // smtp://HOST[:PORT] (STARTTLS, required) or smtps://HOST[:PORT]
  std::string from;
  std::vector<std::string> to;
  std::string username;
  std::string password; // from a file
  std::string cafile;
  double timeoutSeconds = 30;
};
AlertSink MailSink(const MailSinkConfig& c);

// A header's value (a mail's Subject, a push service's Title): the text as
// it is when it is ASCII, else RFC 2047 encoded-words of its UTF-8 (base64),
// each at most 75 characters and none splitting a character, joined by
// `between` (a fold, "\r\n ", in a mail; a space in HTTP).
std::string HeaderText(const std::string& utf8, const char* between);
// For the log: the URL without its user information, query and fragment.
std::string RedactedUrl(const std::string& url);
// Removes every variable whose name is in `names` from the environment a
// child gets (the MQTT password and the like): envp is "NAME=value" strings.
std::vector<std::string> ChildEnvironment(char** envp, const std::vector<std::string>& drop);

} // namespace cli
