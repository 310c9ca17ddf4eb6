#include "cli/volumes.h"

#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "link/status.h"
#include "platform/files.h"

namespace cli {

void ClassifyFailedProbe(ExchangeLink& link, VolumeReport* r) {
  // A link where an exchange file belongs is never opened, so the probe
  // failed on it: say so rather than "no answer".
  for (const char* name : {"DATA.TXT", "ZATA.TXT"}) {
    if (plat::IsLink(plat::VolumeFilePath(link.driveRoot, name))) {
      r->verdict = Verdict::ExchangeLink;
      r->detail = name;
      return;
    }
  }
  plat::FileHandle h = plat::OpenFile(plat::VolumeFilePath(link.driveRoot, "DATA.TXT"),
                                      plat::OpenKind::ExchangeProbe);
  if (h == plat::kNoFile) {
    r->verdict = Verdict::NoDataFile;
    return;
  }
  const long long size = plat::FileSize(h);
  plat::CloseFile(h);
  if (size != kBlockSize) {
    r->verdict = Verdict::DataFileSize;
    r->dataSize = size;
    return;
  }
  // The poll never went out when the command file cannot be written (a
  // read-only drive, one owned by another user, a FIFO, a device or a folder
  // in its place): that is the cause to tell.
  plat::OpenOutcome why;
  h = plat::OpenFile(plat::VolumeFilePath(link.driveRoot, "ZATA.TXT"),
                     plat::OpenKind::ExchangeWrite, &why);
  const bool notAFile = why.refusal == plat::Refusal::Folder ||
                        why.refusal == plat::Refusal::NotRegular ||
                        why.refusal == plat::Refusal::Socket;
  if (h == plat::kNoFile && (notAFile || plat::IsWriteRefused(why.code))) {
    r->verdict = Verdict::NotWritable;
    r->detail = notAFile ? WhyNotOpened(why) : plat::ErrorText(why.code);
    return;
  }
  if (h != plat::kNoFile) plat::CloseFile(h);
  r->verdict = Verdict::NoAnswer;
}

std::string DescribeVerdict(const VolumeReport& r) {
  switch (r.verdict) {
    case Verdict::Instrument:
      return Text<CliText::VerdictInstrument>() +
             (r.detail.empty() ? std::string() : ": " + r.detail);
    case Verdict::NotRemovable: return Text<CliText::VerdictNotRemovable>();
    case Verdict::NoDataFile: return Text<CliText::VerdictNoDataFile>();
    case Verdict::ExchangeLink: return Text<CliText::VerdictExchangeLink>(r.detail);
    case Verdict::DataFileSize:
      return Text<CliText::VerdictDataFileSize>(std::to_string(r.dataSize));
    case Verdict::NoAnswer: return Text<CliText::VerdictNoAnswer>();
    case Verdict::NotWritable: return Text<CliText::VerdictNotWritable>(r.detail);
    case Verdict::InUse: return Text<CliText::VerdictInUse>();
    case Verdict::LockFailed: return Text<CliText::VerdictLockFailed>(r.detail);
  }
  return "?";
}

std::string DriveRoot(const std::string& arg) { return plat::VolumeRootOf(arg); }

std::vector<Candidate> Candidates(const CliOptions& opts) {
  if (!opts.drive.empty()) return {{DriveRoot(opts.drive), false}};
  std::vector<Candidate> out;
  plat::PrepareVolumeScan();
  for (const std::string& root : plat::ListCandidateVolumes()) out.push_back({root, true});
  return out;
}

} // namespace cli
