// The terminal program's exit codes; scripts depend on these numbers.
#pragma once

namespace cli {

// Gives each way a command can end a fixed number, written out one by one so that adding or moving
// a name cannot shift the others; being unscoped, the values convert to int by themselves.
enum ExitCode : int {
  kExitOk = 0,
  kExitNoInstrument = 1,
  kExitUsage = 2,
  kExitLost = 3,
  kExitNotConfirmed = 4,
  kExitInUse = 5,
  kExitForeignDiary = 6,
  kExitBrokerRefused = 7,
  kExitIo = 8,
  kExitAlertNotSent = 9,
};

// Nothing ties these numbers to ExitCode, so a changed code must be edited in both. The last three
// follow the shell's rule of 128 plus the signal's number: SIGINT is 2, SIGTERM 15, SIGHUP 1.
inline constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  success\n"
    "  1  no instrument\n"
    "  2  usage error\n"
    "  3  instrument lost, or frozen: no new status block for --stale-after seconds (watch,\n"
    "     mqtt's availability says offline)\n"
    "  4  not confirmed (the instrument did not report the new state in time)\n"
    "  5  in use by another dosedesk program\n"
    "  6  not a diary written by dosedesk (diary export, diary report)\n"
    "  7  the MQTT broker refused the credentials or its certificate failed verification (mqtt)\n"
    "  8  input/output error: an output could not be written whole (a full disk, a closed or\n"
    "     failed standard output)\n"
    "  9  a sink did not take the test message (--alert-test)\n"
    "  130, 143, 129  interrupted by SIGINT (Ctrl-C), SIGTERM or SIGHUP (watch and mqtt: 0); the\n"
    "     exit sequence goes out where a session was open\n";

} // namespace cli
