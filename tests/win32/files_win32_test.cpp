// The Windows file and volume seam (platform/win32/files_win32.cpp), run
// under Wine by tests/win32/run: how each kind of file is opened and whom
// it lets in beside it, the unbuffered 512-byte transfers, positions and
// sizes beyond 4 GB, and the drive scan. The runner maps a floppy-type drive
// (DOSEDESK_TEST_FLOPPY) and a fixed one (DOSEDESK_TEST_FIXED).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/win32/wide.h"
#include "tests/unit/test_files.h"

namespace {

namespace fault = plat::fault;
using plat::OpenKind;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Another program's open of the same file, as a browser or the simulator
// makes it; INVALID_HANDLE_VALUE and its error when refused.
struct Other {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  Other(const std::string& utf8, DWORD access, DWORD share) {
    h = CreateFileW(win::FromUtf8(utf8).c_str(), access, share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  ~Other() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool open() const { return h != INVALID_HANDLE_VALUE; }
  std::string ReadAll() const {
    std::string out;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
  }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }
  std::string In(const std::string& name) const { return dir_.str() + "\\" + name; }
  testutil::TempDir dir_{"win32-files"};
};

TEST_F(Win32Files, DiaryLetsReadersInAndKeepsOtherWritersOut) {
  // A name outside any code page reaches the file system as it is.
  const std::string path = In("Jos\xC3\xA9_\xE6\x97\xA5\xE8\xA8\x98.html");
  plat::FileHandle h = plat::OpenFile(path, OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(win::FromUtf8(path))));
  ASSERT_EQ(plat::WriteAt(h, 0, "<table>", 7), 7);

  // A browser opens the diary for reading while it is being written, and
  // sees what is written after it opened it.
  Other browser(path, GENERIC_READ, kShareAll);
  ASSERT_TRUE(browser.open()) << "error " << browser.error;
  EXPECT_EQ(browser.ReadAll(), "<table>");
  ASSERT_EQ(plat::WriteAt(h, 7, "<tr>", 4), 4);
  EXPECT_EQ(browser.ReadAll(), "<table><tr>");

  // Nobody else writes to it: not another program, not a second diary open.
  Other writer(path, GENERIC_WRITE, kShareAll);
  EXPECT_FALSE(writer.open());
  EXPECT_EQ(writer.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  int err = 0;
  EXPECT_EQ(plat::OpenFile(path, OpenKind::DiaryReadWrite, &err), plat::kNoFile);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);

  EXPECT_TRUE(plat::CloseFile(h));
  Other later(path, GENERIC_WRITE, kShareAll);
  EXPECT_TRUE(later.open()) << "the diary's handle was released";
}

TEST_F(Win32Files, ExchangeFilesOpenAsTheLinkNeedsThem) {
  const std::string data = In("DATA.TXT"), command = In("ZATA.TXT");
  for (OpenKind kind : {OpenKind::ExchangeProbe, OpenKind::ExchangeRead}) {
    int err = 0;
    EXPECT_EQ(plat::OpenFile(data, kind, &err), plat::kNoFile) << "the data file is never made";
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  }
  {
    HANDLE make = CreateFileW(win::FromUtf8(data).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(make, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(make, std::string(512, 'd').data(), 512, &done, nullptr);
    CloseHandle(make);
  }
  plat::FileHandle r = plat::OpenFile(data, OpenKind::ExchangeRead);
  ASSERT_NE(r, plat::kNoFile);
  Other reader(data, GENERIC_READ, kShareAll);
  EXPECT_TRUE(reader.open()) << "others may read the data file beside us";
  Other writer(data, GENERIC_WRITE, kShareAll);
  EXPECT_FALSE(writer.open()) << "but not write it while a read is under way";
  plat::CloseFile(r);

  // The command file is made when missing, and a longer one keeps its tail.
  plat::FileHandle w = plat::OpenFile(command, OpenKind::ExchangeWrite);
  ASSERT_NE(w, plat::kNoFile);
  plat::CloseFile(w);
  EXPECT_EQ(testutil::ReadFile(win::FromUtf8(command)), "");
  {
    HANDLE fill = CreateFileW(win::FromUtf8(command).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    WriteFile(fill, std::string(1024, 'o').data(), 1024, &done, nullptr);
    CloseHandle(fill);
  }
  w = plat::OpenFile(command, OpenKind::ExchangeWrite);
  ASSERT_NE(w, plat::kNoFile);
  EXPECT_EQ(plat::FileSize(w), 1024) << "never truncated";
  plat::CloseFile(w);
}

// Folders to try the unbuffered transfers in: the temporary folder and the
// floppy-type drive, whose medium is what the instrument is.
std::vector<std::string> ExchangeFolders(const std::string& temp) {
  std::vector<std::string> out{temp};
  if (!Env("DOSEDESK_TEST_FLOPPY").empty()) out.push_back(Env("DOSEDESK_TEST_FLOPPY") + "\\");
  return out;
}

TEST_F(Win32Files, UnbufferedBlocksMoveFromAnyBuffer) {
  auto* page = static_cast<char*>(plat::AllocPages(2 * 4096));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % 4096, 0u) << "page-aligned";
  EXPECT_EQ(std::string(page, 2 * 4096), std::string(2 * 4096, '\0')) << "zero-filled";
  std::vector<char> heap(600);
  struct Buffer {
    const char* name;
    char* p;
  } buffers[] = {{"aligned", page}, {"unaligned", page + 4096 + 1}, {"heap + 3", heap.data() + 3}};

  for (const std::string& folder : ExchangeFolders(dir_.str())) {
    const std::string file = (folder.back() == '\\' ? folder : folder + "\\") + "ZATA.TXT";
    std::remove(file.c_str());
    for (const Buffer& out : buffers) {
      for (const Buffer& in : buffers) {
        SCOPED_TRACE(file + ": from " + out.name + " into " + in.name);
        plat::FileHandle w = plat::OpenFile(file, OpenKind::ExchangeWrite);
        ASSERT_NE(w, plat::kNoFile);
        for (int block = 0; block < 2; ++block) {
          std::memset(out.p, 'a' + block, 512);
          ASSERT_EQ(plat::WriteAt(w, block * 512, out.p, 512), 512);
        }
        EXPECT_TRUE(plat::CloseFile(w));
        EXPECT_EQ(testutil::ReadFile(win::FromUtf8(file)),
                  std::string(512, 'a') + std::string(512, 'b'));

        plat::FileHandle r = plat::OpenFile(file, OpenKind::ExchangeRead);
        ASSERT_NE(r, plat::kNoFile);
        std::memset(in.p, 'x', 512);
        EXPECT_EQ(plat::ReadAt(r, 512, in.p, 512), 512);
        EXPECT_EQ(std::string(in.p, 512), std::string(512, 'b'));
        EXPECT_EQ(plat::ReadAt(r, 1024, in.p, 512), 0) << "at the end";
        EXPECT_TRUE(plat::CloseFile(r));
      }
    }
  }
  plat::FreePages(page, 2 * 4096);
}

TEST_F(Win32Files, ShortUnbufferedTransfersChangeNoMoreThanTheyReport) {
  const std::size_t half = fault::ShortLength(512);
  auto* block = static_cast<char*>(plat::AllocPages(512));
  ASSERT_NE(block, nullptr);
  for (const std::string& folder : ExchangeFolders(dir_.str())) {
    const std::string file = (folder.back() == '\\' ? folder : folder + "\\") + "DATA.TXT";
    SCOPED_TRACE(file);
    plat::FileHandle w = plat::OpenFile(file, OpenKind::ExchangeWrite);
    ASSERT_NE(w, plat::kNoFile);
    std::memset(block, 'o', 512);
    ASSERT_EQ(plat::WriteAt(w, 0, block, 512), 512);
    std::memset(block, 'n', 512);
    fault::FailNth(fault::Call::WriteAt, 1, fault::Outcome::Short);
    EXPECT_EQ(plat::WriteAt(w, 0, block, 512), static_cast<long long>(half));
    plat::CloseFile(w);
    EXPECT_EQ(testutil::ReadFile(win::FromUtf8(file)), std::string(512, 'o')) << "nothing written";

    plat::FileHandle r = plat::OpenFile(file, OpenKind::ExchangeRead);
    ASSERT_NE(r, plat::kNoFile);
    std::memset(block, 'x', 512);
    fault::FailNth(fault::Call::ReadAt, 1, fault::Outcome::Short);
    EXPECT_EQ(plat::ReadAt(r, 0, block, 512), static_cast<long long>(half));
    EXPECT_EQ(std::string(block, 512), std::string(half, 'o') + std::string(512 - half, 'x'));
    plat::CloseFile(r);
    std::remove(file.c_str());
  }
  plat::FreePages(block, 512);
}

TEST_F(Win32Files, PositionsBeyondFourGigabytes) {
  const long long k4G = 1LL << 32;
  const std::string path = In("big.htm");
  plat::FileHandle h = plat::OpenFile(path, OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  DWORD ignored = 0;
  DeviceIoControl(reinterpret_cast<HANDLE>(h), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored,
                  nullptr);
  ASSERT_TRUE(plat::Truncate(h, k4G + k4G / 8));
  EXPECT_EQ(plat::FileSize(h), k4G + k4G / 8);
  // Across the 4 GB line and far beyond it, where a 32-bit offset would wrap.
  struct {
    long long at;
    const char* text;
  } spots[] = {{k4G - 3, "across"}, {k4G + 12345, "beyond"}, {k4G + k4G / 8 - 4, "last"}};
  for (const auto& s : spots)
    ASSERT_EQ(plat::WriteAt(h, s.at, s.text, std::strlen(s.text)), (long long)std::strlen(s.text));
  for (const auto& s : spots) {
    std::string got(std::strlen(s.text), '?');
    EXPECT_EQ(plat::ReadAt(h, s.at, got.data(), got.size()), (long long)got.size());
    EXPECT_EQ(got, s.text);
  }
  EXPECT_EQ(plat::FileSize(h), k4G + k4G / 8) << "no write went past the end";
  char low[6] = {};
  EXPECT_EQ(plat::ReadAt(h, 12345, low, 6), 6);
  EXPECT_EQ(std::string(low, 6), std::string(6, '\0')) << "a wrapped offset would have landed here";
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST_F(Win32Files, OneTransferOfMoreThanFourGigabytes) {
  // One call moves more than a DWORD can count. That takes the memory and
  // the disk space for it; without them the check says so and is skipped.
  const std::size_t n = (std::size_t{1} << 32) + 4096 + 7;
  MEMORYSTATUSEX mem{};
  mem.dwLength = sizeof mem;
  ULARGE_INTEGER freeBytes{};
  GlobalMemoryStatusEx(&mem);
  GetDiskFreeSpaceExA(dir_.str().c_str(), &freeBytes, nullptr, nullptr);
  if (mem.ullAvailPhys < 3 * (n / 2) || freeBytes.QuadPart < 2 * n)
    GTEST_SKIP() << "needs " << (3 * n / 2 >> 20) << " MB of free memory and " << (2 * n >> 20)
                 << " MB of disk: " << (mem.ullAvailPhys >> 20) << " MB and "
                 << (freeBytes.QuadPart >> 20) << " MB free";
  auto* buf =
      static_cast<char*>(VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(buf, nullptr);
  const char head[] = "head", tail[] = "tail";
  std::memcpy(buf, head, 4);
  std::memcpy(buf + n - 4, tail, 4);
  const std::string path = In("huge.htm");
  plat::FileHandle h = plat::OpenFile(path, OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  EXPECT_EQ(plat::WriteAt(h, 3, buf, n), static_cast<long long>(n));
  EXPECT_EQ(plat::FileSize(h), static_cast<long long>(n + 3));
  std::memset(buf, 'x', 4);
  std::memset(buf + n - 4, 'x', 4);
  EXPECT_EQ(plat::ReadAt(h, 3, buf, n), static_cast<long long>(n));
  EXPECT_EQ(std::string(buf, 4), "head");
  EXPECT_EQ(std::string(buf + n - 4, 4), "tail");
  // Asked for more than is there: all the rest, in one call.
  EXPECT_EQ(plat::ReadAt(h, 0, buf, n), static_cast<long long>(n));
  EXPECT_EQ(std::string(buf + 3, 4), "head");
  VirtualFree(buf, 0, MEM_RELEASE);
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST(Win32Volumes, ScanFindsTheRemovableDriveWithoutAskingForMedia) {
  const std::string floppy = Env("DOSEDESK_TEST_FLOPPY"), fixed = Env("DOSEDESK_TEST_FIXED");
  ASSERT_FALSE(floppy.empty()) << "DOSEDESK_TEST_FLOPPY names no drive";
  ASSERT_FALSE(fixed.empty()) << "DOSEDESK_TEST_FIXED names no drive";
  fault::Reset();

  // An empty drive must not stop the scan with the system's "insert a disk"
  // box: the error mode says so for the whole process.
  SetErrorMode(0);
  plat::PrepareVolumeScan();
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS);

  std::vector<std::string> letters;
  for (char c = 'D'; c <= 'Z'; ++c) letters.push_back(std::string(1, c) + ":");
  EXPECT_EQ(plat::ListCandidateVolumes(), letters);

  std::vector<std::string> removable;
  for (const std::string& v : plat::ListCandidateVolumes())
    if (plat::IsRemovableVolume(v)) removable.push_back(v);
  EXPECT_EQ(removable, std::vector<std::string>{floppy})
      << "the floppy only: not the fixed drive, no unmapped letter";
  EXPECT_TRUE(plat::IsRemovableVolume(floppy + "\\")) << "the root's documented form";
  EXPECT_FALSE(plat::IsRemovableVolume(fixed + "\\"));

  EXPECT_EQ(plat::VolumeFilePath(floppy, "DATA.TXT"), floppy + "\\DATA.TXT");
  EXPECT_EQ(plat::VolumeFilePath(floppy + "\\", "DATA.TXT"), floppy + "\\DATA.TXT");
}

std::vector<std::wstring> Listing(const std::string& dir) {
  std::vector<std::wstring> out;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(win::FromUtf8(dir))))
    out.push_back(e.path().filename().wstring());
  std::sort(out.begin(), out.end());
  return out;
}

void MakeFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(win::FromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

// A symbolic link (a reparse point) to a file, where the system lets the
// test make one; false otherwise.
bool MakeLink(const std::string& link, const std::string& target) {
  return CreateSymbolicLinkW(win::FromUtf8(link).c_str(), win::FromUtf8(target).c_str(), 0) != 0;
}

TEST_F(Win32Files, OutputsAreReplacedWholeOrWrittenAsTheyAre) {
  const std::string path = In("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.csv"); // "отчёт.csv"
  const std::wstring name = std::filesystem::path(win::FromUtf8(path)).filename().wstring();
  plat::Replacement r;
  plat::OpenOutcome why;
  // A new file: written under a temporary beside it, in place only when finished.
  ASSERT_TRUE(plat::BeginReplace(path, &r, &why)) << why.code;
  ASSERT_FALSE(r.temp.empty());
  EXPECT_EQ(r.temp.rfind(dir_.str() + "\\.", 0), 0u) << r.temp;
  ASSERT_TRUE(plat::WriteAll(r.handle, "new\n", 4));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(win::FromUtf8(path))));
  int err = 0;
  ASSERT_TRUE(plat::FinishReplace(&r, &err)) << err;
  EXPECT_EQ(testutil::ReadFile(win::FromUtf8(path)), "new\n");
  EXPECT_EQ(Listing(dir_.str()), std::vector<std::wstring>{name});

  // One that is abandoned leaves the old file and no temporary.
  ASSERT_TRUE(plat::BeginReplace(path, &r, &why));
  ASSERT_TRUE(plat::WriteAll(r.handle, "half", 4));
  plat::AbandonReplace(&r);
  EXPECT_EQ(testutil::ReadFile(win::FromUtf8(path)), "new\n");
  EXPECT_EQ(Listing(dir_.str()), std::vector<std::wstring>{name});

  // A device is written as it is: no temporary, no rename.
  ASSERT_TRUE(plat::BeginReplace("NUL", &r, &why)) << why.code;
  EXPECT_TRUE(r.temp.empty());
  EXPECT_TRUE(plat::WriteAll(r.handle, "gone", 4));
  EXPECT_TRUE(plat::FinishReplace(&r, &err)) << err;

  // A folder is refused.
  ASSERT_TRUE(CreateDirectoryW(win::FromUtf8(In("folder")).c_str(), nullptr));
  EXPECT_FALSE(plat::BeginReplace(In("folder"), &r, &why));
  EXPECT_EQ(why.refusal, plat::Refusal::Folder);
}

TEST_F(Win32Files, NoReparsePointOrFolderIsTakenForAFile) {
  const std::string target = In("victim.txt");
  MakeFile(target, "the user's\n");
  ASSERT_TRUE(CreateDirectoryW(win::FromUtf8(In("DATA.TXT")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(win::FromUtf8(In("ZATA.TXT")).c_str(), nullptr));
  for (OpenKind kind : {OpenKind::ExchangeProbe, OpenKind::ExchangeRead, OpenKind::ExchangeWrite})
    EXPECT_EQ(plat::OpenFile(In(kind == OpenKind::ExchangeWrite ? "ZATA.TXT" : "DATA.TXT"), kind),
              plat::kNoFile);
  plat::OpenOutcome why;
  EXPECT_EQ(plat::OpenFile(In("ZATA.TXT"), OpenKind::AppendRows, &why), plat::kNoFile);
  EXPECT_EQ(why.refusal, plat::Refusal::Folder);

  const std::string link = In("link.txt");
  // Wine makes no link of its own (CreateSymbolicLinkW says it did and makes
  // nothing) and shows a Unix link to a file as the file: the rest runs where
  // the system makes one.
  const DWORD attributes = MakeLink(link, target) ? GetFileAttributesW(win::FromUtf8(link).c_str())
                                                  : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no reparse point can be made here";
  EXPECT_TRUE(plat::IsLink(link));
  EXPECT_FALSE(plat::IsLink(target));
  for (OpenKind kind : {OpenKind::ExchangeProbe, OpenKind::ExchangeRead, OpenKind::ExchangeWrite})
    EXPECT_EQ(plat::OpenFile(link, kind), plat::kNoFile) << "an exchange file through a link";
  EXPECT_EQ(plat::OpenFile(link, OpenKind::AppendRows, &why), plat::kNoFile);
  EXPECT_EQ(why.refusal, plat::Refusal::Link);
  plat::Replacement r;
  EXPECT_FALSE(plat::BeginReplace(link, &r, &why));
  EXPECT_EQ(why.refusal, plat::Refusal::Link);
  EXPECT_EQ(testutil::ReadFile(win::FromUtf8(target)), "the user's\n");
}

// A link to a folder is refused as a link, not as the folder it leads to,
// by the checks made before an open. Under Wine the runner's Unix link
// (DOSEDESK_TEST_FOLDER_LINK) is the only link shown as a reparse point, and
// only by its attributes: a handle to it shows a plain folder, so the
// exchange opens' own check of the handle is never met here.
TEST_F(Win32Files, ALinkToAFolderIsRefusedAsALink) {
  std::string link = Env("DOSEDESK_TEST_FOLDER_LINK");
  if (link.empty()) {
    link = In("folder-link");
    ASSERT_TRUE(CreateDirectoryW(win::FromUtf8(In("target")).c_str(), nullptr));
    (void)CreateSymbolicLinkW(
        win::FromUtf8(link).c_str(), win::FromUtf8(In("target")).c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  const DWORD attributes = GetFileAttributesW(win::FromUtf8(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no link to a folder that shows as a reparse point here";
  EXPECT_TRUE(plat::IsLink(link));
  plat::OpenOutcome why;
  EXPECT_EQ(plat::OpenFile(link, OpenKind::AppendRows, &why), plat::kNoFile);
  EXPECT_EQ(why.refusal, plat::Refusal::Link);
  plat::Replacement r;
  why = plat::OpenOutcome{};
  EXPECT_FALSE(plat::BeginReplace(link, &r, &why));
  EXPECT_EQ(why.refusal, plat::Refusal::Link);
  for (OpenKind kind : {OpenKind::ExchangeProbe, OpenKind::ExchangeRead, OpenKind::ExchangeWrite})
    EXPECT_EQ(plat::OpenFile(link, kind), plat::kNoFile);
  EXPECT_TRUE(Listing(link).empty()) << "something was made in the folder the link leads to";
}

TEST_F(Win32Files, RowsGoToTheEndOfTheLog) {
  const std::string path = In("log.csv");
  plat::OpenOutcome why;
  plat::FileHandle h = plat::OpenFile(path, OpenKind::AppendRows, &why);
  ASSERT_NE(h, plat::kNoFile) << why.code;
  EXPECT_TRUE(why.created);
  ASSERT_TRUE(plat::WriteAll(h, "a\n", 2));
  char c = 0;
  ASSERT_EQ(plat::ReadAt(h, 0, &c, 1), 1); // moves the handle's position to 1
  ASSERT_TRUE(plat::WriteAll(h, "b\n", 2));
  ASSERT_TRUE(plat::Truncate(h, 4));
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_EQ(testutil::ReadFile(win::FromUtf8(path)), "a\nb\n");
  h = plat::OpenFile(path, OpenKind::AppendRows, &why);
  ASSERT_NE(h, plat::kNoFile);
  EXPECT_FALSE(why.created);
  EXPECT_EQ(plat::FileSize(h), 4);
  plat::CloseFile(h);
}

TEST(Win32Streams, APipeGetsTheBytesAsTheyAre) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  const std::string text = "\xD0\x93\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0\n"; // "Гамма\n"
  EXPECT_TRUE(plat::WriteAll(reinterpret_cast<plat::FileHandle>(write), text.data(), text.size()));
  CloseHandle(write);
  char buf[64];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read, buf, sizeof buf, &got, nullptr));
  CloseHandle(read);
  EXPECT_EQ(std::string(buf, got), text) << "UTF-8 bytes, LF alone";
}

} // namespace
