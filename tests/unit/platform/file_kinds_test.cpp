// Every way the file seam opens a file, against every kind of thing a name
// can hold: a regular file, a symbolic link to one, a link to nothing, a
// FIFO, a device node and a folder. Each case writes what it may and then
// looks at what changed where: the name itself, the file a link points to,
// the name a link to nothing points to. The table below is what the
// programs promise; the drive's exchange files above all must never be
// opened through a link or as anything but a file.
//
// The kinds are made in a child process, in a mount namespace of its own on
// a tmpfs of its own (FIFOs and device nodes are never made on the
// machine's own file systems); where that cannot be done the test skips.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/unit/test_files.h"

namespace {

using plat::OpenKind;

const char* const kKinds[] = {"file", "link", "dangling", "fifo", "device", "folder"};

struct Way {
  const char* name;
  std::function<std::string(const std::string& path)> open; // what it did
};

std::string Refusal(plat::Refusal r) {
  switch (r) {
    case plat::Refusal::None: return "none";
    case plat::Refusal::Folder: return "folder";
    case plat::Refusal::Link: return "link";
    case plat::Refusal::LinkToNothing: return "link to nothing";
    case plat::Refusal::Socket: return "socket";
    case plat::Refusal::NotRegular: return "not regular";
  }
  return "?";
}

std::string Failed(const plat::OpenOutcome& why) {
  return why.refusal != plat::Refusal::None ? "refused (" + Refusal(why.refusal) + ")"
                                            : "failed (" + std::string(strerror(why.code)) + ")";
}

// Opens as kind does, and writes "W" where the kind writes.
std::string OpenAndWrite(const std::string& path, OpenKind kind) {
  plat::OpenOutcome why;
  const plat::FileHandle h = plat::OpenFile(path, kind, &why);
  if (h == plat::kNoFile) return Failed(why);
  bool wrote = true;
  if (kind == OpenKind::ExchangeWrite) {
    void* block = plat::AllocPages(512);
    std::memset(block, 0, 512);
    std::memcpy(block, "W", 1);
    wrote = plat::WriteAt(h, 0, block, 512) == 512;
    plat::FreePages(block, 512);
  } else if (kind == OpenKind::DiaryReadWrite) {
    wrote = plat::WriteAt(h, 0, "W", 1) == 1;
  } else if (kind == OpenKind::AppendRows) {
    wrote = plat::WriteAll(h, "W", 1);
  }
  plat::CloseFile(h);
  return wrote ? "opened" : "opened, write failed";
}

std::string Replace(const std::string& path) {
  plat::Replacement r;
  plat::OpenOutcome why;
  if (!plat::BeginReplace(path, &r, &why)) return Failed(why);
  const bool direct = r.temp.empty();
  int err = 0;
  const bool ok = plat::WriteAll(r.handle, "W", 1) && plat::FinishReplace(&r, &err);
  return std::string(ok ? "replaced" : "failed") + (direct ? " in place" : "");
}

std::string Slurp(const std::string& path, int flags = O_RDONLY) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return "?";
  char buf[16];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  // Up to the first NUL: the command block is padded with them.
  return n < 0 ? "" : std::string(buf, strnlen(buf, static_cast<std::size_t>(n)));
}

// What is at the name now, and what the link's target and the link to
// nothing's target hold: "name=file:W victim=v".
std::string Look(const std::string& dir, const std::string& fifoGot) {
  const std::string name = dir + "/name";
  struct stat st;
  std::string out = "name=";
  if (lstat(name.c_str(), &st) != 0)
    out += "gone";
  else if (S_ISLNK(st.st_mode))
    out += "link";
  else if (S_ISREG(st.st_mode))
    out += "file:" + Slurp(name);
  else if (S_ISFIFO(st.st_mode))
    out += "fifo:" + fifoGot;
  else if (S_ISCHR(st.st_mode))
    out += "device";
  else if (S_ISDIR(st.st_mode))
    out += "folder";
  out += " victim=" + Slurp(dir + "/victim");
  if (access((dir + "/nowhere").c_str(), F_OK) == 0) out += " nowhere made";
  return out;
}

std::string MakeKind(const std::string& dir, const std::string& kind) {
  const std::string name = dir + "/name";
  int r = 0;
  if (kind == "file") {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    r = fd < 0 ? -1 : (write(fd, "f", 1) == 1 ? close(fd) : -1);
  } else if (kind == "link") {
    r = symlink("victim", name.c_str());
  } else if (kind == "dangling") {
    r = symlink("nowhere", name.c_str());
  } else if (kind == "fifo") {
    r = mkfifo(name.c_str(), 0644);
  } else if (kind == "device") {
    // The null driver's numbers, on a node of the test's own tmpfs.
    r = mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3));
  } else if (kind == "folder") {
    r = mkdir(name.c_str(), 0755);
  }
  return r == 0 ? "" : "making " + kind + ": " + strerror(errno);
}

// The whole table, run in the child; one line per case, or "skip: why".
std::string RunTable(const std::string& base) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare -m: ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("skip: private mounts: ") + strerror(errno);
  if (mount("tmpfs", base.c_str(), "tmpfs", 0, "size=4m") != 0)
    return std::string("skip: tmpfs: ") + strerror(errno);
  const std::vector<Way> ways = {
      {"exchange probe",
       [](const std::string& p) { return OpenAndWrite(p, OpenKind::ExchangeProbe); }},
      {"exchange read",
       [](const std::string& p) { return OpenAndWrite(p, OpenKind::ExchangeRead); }},
      {"exchange write",
       [](const std::string& p) { return OpenAndWrite(p, OpenKind::ExchangeWrite); }},
      {"diary read", [](const std::string& p) { return OpenAndWrite(p, OpenKind::DiaryRead); }},
      {"diary write",
       [](const std::string& p) { return OpenAndWrite(p, OpenKind::DiaryReadWrite); }},
      {"append rows", [](const std::string& p) { return OpenAndWrite(p, OpenKind::AppendRows); }},
      {"replace", Replace},
  };
  std::string out;
  int n = 0;
  for (const Way& way : ways) {
    for (const char* kind : kKinds) {
      const std::string dir = base + "/" + std::to_string(n++);
      mkdir(dir.c_str(), 0755);
      const int v = open((dir + "/victim").c_str(), O_WRONLY | O_CREAT, 0644);
      if (v < 0 || write(v, "v", 1) != 1) return "victim: " + std::string(strerror(errno));
      close(v);
      const std::string made = MakeKind(dir, kind);
      if (!made.empty()) return "skip: " + made;
      // A FIFO's reader, so that an open for writing does not wait for one.
      const int reader =
          std::string(kind) == "fifo" ? open((dir + "/name").c_str(), O_RDONLY | O_NONBLOCK) : -1;
      const std::string did = way.open(dir + "/name");
      std::string got;
      if (reader >= 0) {
        char c;
        got = read(reader, &c, 1) == 1 ? std::string(1, c) : "";
        close(reader);
      }
      out += std::string(way.name) + ", " + kind + ": " + did + "; " + Look(dir, got) + "\n";
    }
  }
  umount2(base.c_str(), MNT_DETACH);
  return out;
}

std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "skip: pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string report = body();
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(FileKinds, EveryWayOfOpeningAgainstEveryKindOfName) {
  testutil::TempDir scratch{"kinds"};
  const std::string report = InChild([&] { return RunTable(scratch.str()); });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  // victim=v: the file a link points to was not written; "nowhere made": a
  // link to nothing had its target created.
  const std::string expected =
      // The exchange files: a plain file or nothing, never through a link,
      // never a FIFO (which would be waited on), a device or a folder.
      "exchange probe, file: opened; name=file:f victim=v\n"
      "exchange probe, link: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange probe, dangling: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange probe, fifo: refused (not regular); name=fifo: victim=v\n"
      "exchange probe, device: refused (not regular); name=device victim=v\n"
      "exchange probe, folder: refused (folder); name=folder victim=v\n"
      "exchange read, file: opened; name=file:f victim=v\n"
      "exchange read, link: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange read, dangling: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange read, fifo: refused (not regular); name=fifo: victim=v\n"
      "exchange read, device: refused (not regular); name=device victim=v\n"
      "exchange read, folder: refused (folder); name=folder victim=v\n"
      "exchange write, file: opened; name=file:W victim=v\n"
      "exchange write, link: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange write, dangling: failed (Too many levels of symbolic links); name=link victim=v\n"
      "exchange write, fifo: refused (not regular); name=fifo: victim=v\n"
      "exchange write, device: refused (not regular); name=device victim=v\n"
      "exchange write, folder: refused (folder); name=folder victim=v\n"
      // The diary: a file, or a link to one (the user's own choice; the
      // window's diary is made through a link to nothing as the shell's ">"
      // would make it).
      "diary read, file: opened; name=file:f victim=v\n"
      "diary read, link: opened; name=link victim=v\n"
      "diary read, dangling: failed (No such file or directory); name=link victim=v\n"
      "diary read, fifo: refused (not regular); name=fifo: victim=v\n"
      "diary read, device: refused (not regular); name=device victim=v\n"
      "diary read, folder: refused (folder); name=folder victim=v\n"
      "diary write, file: opened; name=file:W victim=v\n"
      "diary write, link: opened; name=link victim=W\n"
      "diary write, dangling: opened; name=link victim=v nowhere made\n"
      "diary write, fifo: refused (not regular); name=fifo: victim=v\n"
      "diary write, device: refused (not regular); name=device victim=v\n"
      "diary write, folder: failed (Is a directory); name=folder victim=v\n"
      // watch's log: as the shell's ">>", but never creating through a link.
      "append rows, file: opened; name=file:fW victim=v\n"
      "append rows, link: opened; name=link victim=vW\n"
      "append rows, dangling: refused (link to nothing); name=link victim=v\n"
      "append rows, fifo: opened; name=fifo:W victim=v\n"
      "append rows, device: opened; name=device victim=v\n"
      "append rows, folder: refused (folder); name=folder victim=v\n"
      // export's and report's --output.
      "replace, file: replaced; name=file:W victim=v\n"
      "replace, link: replaced; name=link victim=W\n"
      "replace, dangling: refused (link to nothing); name=link victim=v\n"
      "replace, fifo: replaced in place; name=fifo:W victim=v\n"
      "replace, device: replaced in place; name=device victim=v\n"
      "replace, folder: refused (folder); name=folder victim=v\n";
  EXPECT_EQ(report, expected);
}

} // namespace
