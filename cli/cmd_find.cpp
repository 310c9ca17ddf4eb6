// find: every volume the scan looks at, with what it turned out to be.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/session.h"

namespace cli {
namespace {

int RunFind(const CliOptions& opts) {
  bool found = false, inUse = false;
  const std::vector<Candidate> candidates = Candidates(opts);
  if (candidates.empty()) Out(Text<CliText::NoVolumes>() + "\n");
  for (const Candidate& c : candidates) {
    if (Interrupted()) break;
    VolumeReport r;
    {
      Session s;
      found = s.OpenVolume(c, &r) || found;
      inUse = inUse || r.verdict == Verdict::InUse;
      // Session's end: the exit sequence where an instrument answered.
    }
    // "E: ..." for a drive letter, "/media/usb0: ..." for a folder.
    const bool endsInColon = !r.root.empty() && r.root.back() == ':';
    Out(r.root + (endsInColon ? "" : ":") + " " + DescribeVerdict(r) + "\n");
  }
  // An instrument held by another program is there, only not ours to probe.
  return found ? kExitOk : inUse ? kExitInUse : kExitNoInstrument;
}

} // namespace

void AddFindCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd = app.add_subcommand("find", "List every volume looked at, with its verdict");
  cmd->footer(
      "Each volume is probed as the window's scan does it (removable test, the drive's lock, "
      "DATA.TXT, "
      "a poll); an instrument that answered gets the exit sequence. Verdicts: instrument found, "
      "not "
      "removable, no DATA.TXT, DATA.TXT of N bytes, no answer, ZATA.TXT cannot be written: the "
      "system's reason, in use by another dosedesk program "
      "(not "
      "probed).\nExit 0 when an instrument was found, 5 when none was but one is in use by another "
      "dosedesk program, 1 when there is none.\n\nExample:\n  dosedesk-cli "
      "find\n"
      "  /media/usb0: instrument found: VTR-61ZE1 , number 20417 , produced 14/11/23 , firmware "
      "3.2");
  cmd->callback([&opts] { opts.exitCode = RunFind(opts); });
}

} // namespace cli
