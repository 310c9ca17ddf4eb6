// Every block another process writes into the command file, caught as the
// writer closes it. Looking at the file now and then misses a block that is
// overwritten before the next look (the exit sequence goes out as three
// writes within microseconds); here the next writer's open waits until the
// closed block was read. Linux only, and only with the right to watch a
// folder's opens (root); elsewhere Start says why not and devsim looks at
// the file every tick instead.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace devsim {

class WriteCapture {
 public:
  // Receives the first 512 bytes of each block as the writer closed it.
  using Sink = std::function<void(const std::string& block)>;
  WriteCapture() = default;
  ~WriteCapture() { Stop(); }
  WriteCapture(const WriteCapture&) = delete;
  WriteCapture& operator=(const WriteCapture&) = delete;

  // Watches `file` (in an existing folder; the file may come and go).
  // The sink runs on the capture's own thread and must not open any file in
  // the folder, nor wait for anything that does.
  bool Start(const std::filesystem::path& file, Sink sink, std::string* why);
  void Stop();
  bool Active() const { return fd_ >= 0; }

 private:
  void Loop();
  int fd_ = -1, wake_[2] = {-1, -1};
  std::filesystem::path file_;
  Sink sink_;
  std::thread thread_;
};

} // namespace devsim
