// The volumes a session looks at and what each turned out to be: the
// candidates in the window's scan order (or the --drive volume), the
// verdict `find` lists, and why a probe failed.
#pragma once
#include <string>
#include <vector>

#include "link/transport.h"

namespace cli {

struct CliOptions;

// What one volume turned out to be, as `find` lists it.
enum class Verdict {
  Instrument,
  NotRemovable,
  NoDataFile,
  ExchangeLink, // detail: which exchange file is a link
  DataFileSize,
  NoAnswer,
  NotWritable, // detail: the system's reason (read-only file system, permission denied)
  InUse,
  LockFailed
};
struct VolumeReport {
  std::string root;
  Verdict verdict = Verdict::NoAnswer;
  long long dataSize = -1; // DataFileSize: the size found
  std::string
      detail; // Instrument: its device title (UTF-8); LockFailed: why; ExchangeLink: the file
};
std::string DescribeVerdict(const VolumeReport& r);

// The volumes the window's scan looks at, in its order ("--drive" alone when given).
struct Candidate {
  std::string root;
  bool checkRemovable = true;
};
std::vector<Candidate> Candidates(const CliOptions& opts);
// A --drive argument in the form the link's paths want ("e:\" -> "E:").
std::string DriveRoot(const std::string& arg);
// Why a probe of link.driveRoot failed, from a second look at its files
// (the drive's lock is still held, and this only reads).
void ClassifyFailedProbe(ExchangeLink& link, VolumeReport* r);

} // namespace cli
