// Fault injection for the platform seams. Every seam call asks Check() first;
// a test can make the Nth call of one kind, or the Nth seam call of any kind,
// fail or (for reads and writes) come up short, once or from then on.
#pragma once

#include <cstddef>

namespace plat::fault {

enum class Call {
  OpenFile, WriteAt, ReadAt, FileSize, Truncate, FlushFile, CloseFile,
  AllocPages, ListVolumes, IsRemovable,
  MessageBox, FileDialog, ShellOpen, StartThread,
  Count
};

enum class Outcome { Pass, Fail, Short };

void Reset();                                   // no faults, counters at 0
void FailNth(Call c, long n, Outcome how = Outcome::Fail); // nth call of c from now (1-based)
void FailFrom(Call c, long n, Outcome how = Outcome::Fail); // nth and every later call
void FailNthAny(long n, Outcome how = Outcome::Fail);       // nth seam call of any kind
void FailFromAny(long n, Outcome how = Outcome::Fail);      // nth seam call of any kind and every later one
// The same, beside the rules already set rather than in their place, so that
// a test can combine faults (a short write, then failing writes); n counts
// from the moment the rule is added. The first rule that fires decides.
void AlsoFailNth(Call c, long n, Outcome how = Outcome::Fail);
void AlsoFailFrom(Call c, long n, Outcome how = Outcome::Fail);
void AlsoFailNthAny(long n, Outcome how = Outcome::Fail);
void AlsoFailFromAny(long n, Outcome how = Outcome::Fail);
Outcome Check(Call c);                          // called by the seams
// What a short read or write of n bytes moves: half, so that a 1-byte
// transfer moves nothing. Every seam shortens the same way.
inline std::size_t ShortLength(std::size_t n) { return n / 2; }
long Calls(Call c);                             // calls of c since Reset
long CallsAny();

} // namespace plat::fault
