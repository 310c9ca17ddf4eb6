// Fault injection for the platform seams. Every seam call that can report
// a failure asks the table first (docs/architecture.md lists them); a test
// can make the Nth call of one kind, or the Nth seam call of any kind, fail
// or come up short, once or from then on.
//
// The one model, the same on every platform (the file seam's half of it
// lives in platform/common/files.cpp, in front of both implementations):
// - WriteAt, Write and ReadAt: Short moves ShortLength(n) bytes and reports that
//   many; on a cache-bypassing handle, which moves whole blocks only, a short
//   write moves nothing and a short read reads the block aside, so no more
//   bytes change than are reported.
// - Every other call has no length to shorten, and Short is a failure there,
//   like Fail: opens, sizes, cut-backs, flushes, closes (which still release
//   the handle), page allocations, the volume scan, and the window's and
//   the threads' seams. Those calls ask Fails().
#pragma once

#include <cstddef>

namespace plat::fault {

enum class Call {
  OpenFile,
  WriteAt,
  ReadAt,
  FileSize,
  Truncate,
  FlushFile,
  CloseFile,
  AllocPages,
  ListVolumes,
  IsRemovable,
  MessageBox,
  FileDialog,
  ShellOpen,
  StartThread,
  Write, // Write(), the sequential kind (standard output, logs, replacements)
  Rename, // FinishReplace's putting the file in place
  DriveLock, // DriveLock::Take
  Count
};

enum class Outcome { Pass, Fail, Short };

void Reset(); // no faults, counters at 0
void FailNth(Call c, long n, Outcome how = Outcome::Fail); // nth call of c from now (1-based)
void FailFrom(Call c, long n, Outcome how = Outcome::Fail); // nth and every later call
void FailNthAny(long n, Outcome how = Outcome::Fail); // nth seam call of any kind
void FailFromAny(long n,
                 Outcome how = Outcome::Fail); // nth seam call of any kind and every later one
// The same, beside the rules already set rather than in their place, so that
// a test can combine faults (a short write, then failing writes); n counts
// from the moment the rule is added. The first rule that fires decides.
void AlsoFailNth(Call c, long n, Outcome how = Outcome::Fail);
void AlsoFailFrom(Call c, long n, Outcome how = Outcome::Fail);
void AlsoFailNthAny(long n, Outcome how = Outcome::Fail);
void AlsoFailFromAny(long n, Outcome how = Outcome::Fail);
Outcome Check(Call c); // called by the seams
// For a call without a length: counts the call, and true when it is to fail
// (an injected Fail or Short).
inline bool Fails(Call c) { return Check(c) != Outcome::Pass; }
// What a short read or write of n bytes reports: half, so that a 1-byte
// transfer moves nothing. Every seam shortens the same way, and changes no
// more bytes than it reports (a cache-bypassing handle, which moves whole
// blocks only, writes nothing).
inline std::size_t ShortLength(std::size_t n) { return n / 2; }
long Calls(Call c); // calls of c since Reset
long CallsAny();

} // namespace plat::fault
