#include "cli/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace cli {
namespace {

// JOURNAL_STREAM is "DEVICE:INODE" of the journal's socket; a standard
// error redirected elsewhere (a shell pipe from the service) no longer matches it.
bool StderrIsJournal() {
  const char* env = std::getenv("JOURNAL_STREAM");
  if (!env) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(env, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

std::mutex g_lineLock;

} // namespace

bool LogToJournal() {
  static const bool journal = StderrIsJournal();
  return journal;
}

void LogLine(LogLevel level, const std::string& message) {
  std::string line;
  if (LogToJournal()) line = "<" + std::to_string(static_cast<int>(level)) + ">";
  line += "dosedesk-cli: " + message + "\n";
  std::lock_guard<std::mutex> g(g_lineLock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

} // namespace cli
