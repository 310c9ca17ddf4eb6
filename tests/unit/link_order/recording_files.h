// A file seam for tests that does ordinary POSIX file calls and records, in
// the order they happen, which thread opened, wrote, read and closed which
// file. It stands in for platform/posix at link time, so the program that
// uses it links no other file seam.
#pragma once
#include <string>
#include <thread>
#include <vector>

namespace recording {

enum class Op { Open, Write, Read, Close };

struct Event {
  std::thread::id thread;
  Op op;
  std::string file; // the file's name, without its folder
  std::string text; // writes of a command block: the command text
};

void Clear();
std::vector<Event> Events();

} // namespace recording
