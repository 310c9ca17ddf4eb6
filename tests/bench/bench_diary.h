// Diaries of a given size for the benchmarks, made of real rows.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

#include "diary/format.h"
#include "link/mode.h"
#include "platform/files.h"

namespace bench {

inline const char* kTitle = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2";
inline const plat::LocalTime kClock{2024, 2, 3, 10, 15, 0};

inline InstrumentStatus Reading() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  st.dose = 12.3;
  st.measureTime = 754;
  st.doseRate = 0.14;
  st.statError = 12.2;
  return st;
}

// A diary of close to `bytes` in /tmp, with a title row when asked, written in
// 1 MB pieces so that making it does not raise the peak memory measured later.
inline std::string MakeDiary(const std::string& name, long long bytes, bool withTitle) {
  const std::string path = "/tmp/" + name + "-" + std::to_string(getpid()) + ".html";
  std::remove(path.c_str());
  plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return {};
  std::string head = DiaryHeader(1) + DiaryHeaderRow(1);
  if (withTitle) {
    head += TitleRowWithClosing(kTitle);
    head.resize(head.size() - kClosingTagsLen);
  }
  const std::string row = RecordRow(1, Reading(), 0, kClock);
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += row;
  long long at = plat::WriteAt(f, 0, head.data(), head.size());
  const auto fits = [&](const std::string& s) {
    return at + static_cast<long long>(s.size()) + kClosingTagsLen <= bytes;
  };
  for (; fits(chunk); at += static_cast<long long>(chunk.size()))
    plat::WriteAt(f, at, chunk.data(), chunk.size());
  for (; fits(row); at += static_cast<long long>(row.size()))
    plat::WriteAt(f, at, row.data(), row.size());
  plat::WriteAt(f, at, kClosingTags, kClosingTagsLen);
  plat::CloseFile(f);
  return path;
}

// A sparse diary of `bytes`: the header, a title row and 1 MB of rows, then a
// hole of zero bytes up to the closing tags at the end. It is a diary to the
// choice (the zeros hold no markup) and takes no room on disk.
inline std::string MakeSparseDiary(const std::string& name, long long bytes) {
  const std::string path = "/tmp/" + name + "-" + std::to_string(getpid()) + ".html";
  std::remove(path.c_str());
  plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return {};
  std::string head = DiaryHeader(1) + DiaryHeaderRow(1) + TitleRowWithClosing(kTitle);
  head.resize(head.size() - kClosingTagsLen);
  const std::string row = RecordRow(1, Reading(), 0, kClock);
  while (head.size() < (1u << 20)) head += row;
  bool ok = plat::WriteAt(f, 0, head.data(), head.size()) == static_cast<long long>(head.size());
  ok = ok &&
       plat::WriteAt(f, bytes - kClosingTagsLen, kClosingTags, kClosingTagsLen) == kClosingTagsLen;
  plat::CloseFile(f);
  if (!ok) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

} // namespace bench
