#include "cli/setting.h"

#include <chrono>
#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "platform/strformat.h"

namespace cli {

int RunSetting(const CliOptions& opts, const Setting& setting) {
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return open;
  InstrumentStatus before;
  if (!s.Settle(&before)) return s.EndedEarly();
  std::string what;
  const int sent = setting.send(s, before, &what);
  if (sent != kExitOk) return Interrupted() ? ReportInterrupted() : sent;
  Out(what + "\n");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kConfirmWait));
  InstrumentStatus now;
  while (std::chrono::steady_clock::now() < deadline) {
    // Interrupted: the destructor sends the exit sequence.
    if (!s.Fresh(&now)) return s.EndedEarly();
    if (setting.confirmed(before, now)) {
      s.Close();
      Out(Text<CliText::Confirmed>() + "\n");
      return kExitOk;
    }
  }
  s.Close();
  Message(Text<CliText::NotConfirmed>(StrFormat("%.0f", kConfirmWait)));
  return kExitNotConfirmed;
}

} // namespace cli
