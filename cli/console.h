// Standard output and standard error, through the file seam: UTF-8 text
// with LF line ends on every platform (a Windows console is written as
// text, so that it shows what a pipe gets as bytes). Every write to
// standard output is checked: the first failure is kept, and the program
// then ends with kExitIo (main, FinishStandardOutput).
#pragma once
#include <string>
#include <string_view>

namespace cli {

// To standard output; false when it did not all go out.
bool Out(std::string_view text);
// "dosedesk-cli: TEXT\n" on standard error.
void Message(std::string_view text);
// A prefix before every Message line from now on (the station's journal
// level); set once, before any thread that may print starts.
void SetMessagePrefix(std::string_view prefix);
// The platform error of the first failed write to standard output, 0 when
// every write went out whole.
int OutError();
// Standard output failed because its reader went away ("| head").
bool OutReaderGone();
// The text of a failed write to standard output, empty when there was
// none; whoever shows it takes the message from FinishStandardOutput.
std::string StandardOutputProblem();
// At the end of main: standard output's C library buffer (CLI11's help)
// flushed and the stream closed, every failure checked. Gives kExitIo, with
// a message unless one was already given, when anything written to standard
// output was lost, except to a reader that went away; exitCode otherwise.
int FinishStandardOutput(int exitCode);

} // namespace cli
