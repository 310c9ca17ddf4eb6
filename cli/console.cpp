/*
 * Writes the program's output and messages, and keeps the first standard output error in an atomic
 * until the program ends. Out and FinishStandardOutput both record through Keep, and
 * StandardOutputProblem turns the kept code into text. Calling it also marks the failure as told,
 * so FinishStandardOutput does not repeat the message.
 */
#include "cli/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace cli {
namespace {

std::atomic<int> g_outError{0};
std::atomic<bool> g_told{false};
std::string g_messagePrefix;

// The exchange succeeds only while the value is 0, so a later error cannot replace the first. A
// code of 0 is stored as EIO, since 0 here means no failure.
void Keep(int code) {
  int expected = 0;
  g_outError.compare_exchange_strong(expected, code != 0 ? code : EIO);
}

} // namespace

bool Out(std::string_view text) {
  if (plat::WriteAll(plat::StandardOutput(), text.data(), text.size())) return true;
  Keep(plat::LastError());
  return false;
}

void SetMessagePrefix(std::string_view prefix) { g_messagePrefix = prefix; }

void Message(std::string_view text) {
  std::string line = g_messagePrefix + "dosedesk-cli: ";
  line.append(text);
  line.push_back('\n');
  // Nowhere left to tell of a failure here.
  (void)plat::WriteAll(plat::StandardError(), line.data(), line.size());
}

int OutError() { return g_outError.load(); }

bool OutReaderGone() { return plat::IsBrokenPipe(g_outError.load()); }

std::string StandardOutputProblem() {
  const int code = g_outError.load();
  g_told = true;
  if (code == 0) return {};
  if (plat::IsDiskFull(code)) return Text<CliText::StandardOutputDiskFull>();
  return Text<CliText::StandardOutputFailed>(plat::ErrorText(code));
}

} // namespace cli

namespace cli {

int FinishStandardOutput(int exitCode) {
  // Flushed before the close below, or text still in the C library's buffer would be lost.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Keep(errno);
  if (!plat::CloseFile(plat::StandardOutput()) && g_outError.load() == 0) Keep(plat::LastError());
  // A write the user's interrupt cut short is the interrupt's to report.
  const bool cutByInterrupt = g_outError.load() == EINTR && plat::Interrupted();
  if (g_outError.load() == 0 || OutReaderGone() || cutByInterrupt) return exitCode;
  if (!g_told) Message(StandardOutputProblem());
  return kExitIo;
}

} // namespace cli
