#include "tools/devsim/capture.h"

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace devsim {

#ifdef __linux__

bool WriteCapture::Start(const std::filesystem::path& file, Sink sink, std::string* why) {
  if (fd_ >= 0) return true;
  // Content class: the permission events let the next open wait for us.
  int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string("fanotify: ") + std::strerror(errno);
    return false;
  }
  // The folder, not the file: the file may be deleted and made again.
  std::string folder = file.parent_path().empty() ? "." : file.parent_path().string();
  if (fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_CLOSE_WRITE | FAN_EVENT_ON_CHILD,
                    AT_FDCWD, folder.c_str()) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    if (why) *why = std::string("fanotify: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  file_ = file;
  sink_ = std::move(sink);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void WriteCapture::Stop() {
  if (fd_ < 0) return;
  (void)!write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  close(fd_); // any open still waiting for an answer goes ahead
  close(wake_[0]);
  close(wake_[1]);
  fd_ = wake_[0] = wake_[1] = -1;
}

void WriteCapture::Loop() {
  const pid_t self = getpid();
  alignas(fanotify_event_metadata) char buf[8192];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    // Events come in order: a block's close is handled before the next
    // writer's open is let through, so the bytes read are that block's.
    auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
    for (; FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
      if (m->fd < 0) continue;
      if ((m->mask & FAN_CLOSE_WRITE) && m->pid != self) {
        struct stat ev, named;
        if (fstat(m->fd, &ev) == 0 && stat(file_.c_str(), &named) == 0 &&
            ev.st_dev == named.st_dev && ev.st_ino == named.st_ino) {
          std::string block(512, '\0');
          ssize_t got = pread(m->fd, &block[0], block.size(), 0);
          block.resize(got > 0 ? static_cast<size_t>(got) : 0);
          sink_(block);
        }
      }
      if (m->mask & FAN_OPEN_PERM) {
        fanotify_response r{m->fd, FAN_ALLOW};
        (void)!write(fd_, &r, sizeof r);
      }
      close(m->fd);
    }
  }
}

#else

bool WriteCapture::Start(const std::filesystem::path&, Sink, std::string* why) {
  if (why) *why = "no write notifications on this system";
  return false;
}
void WriteCapture::Stop() {}
void WriteCapture::Loop() {}

#endif

} // namespace devsim
