/*
 * Turns each sink's pending messages into one JSON document and back. Saving builds the whole text
 * in memory before the file is touched, then puts it in place through the replacement calls.
 * Loading reads the whole file, refuses it when the outer shape is wrong, and otherwise drops just
 * the entries it cannot use. MessageJson and MessageFrom share the key names, so a field added to
 * one needs the other.
 */
#include "cli/alert_keep.h"

#include <cerrno>

#include "cli/message_text.h"
#include "platform/files.h"

namespace cli {
namespace {

// Loading refuses a file with another number, so raising this gives up the messages kept under the
// old one.
constexpr int kVersion = 1;

// Names read back are matched against this list alone: a kind left out would still be saved, then
// dropped at the next load.
const AlertKind kKinds[] = {AlertKind::Start, AlertKind::Reminder, AlertKind::End,
                            AlertKind::Lost,  AlertKind::Back,     AlertKind::Test};

nlohmann::json MessageJson(const AlertMessage& m) {
  return {{"id", m.id},
          {"kind", AlertKindName(m.event.kind)},
          {"reason", m.event.reason},
          {"hasMean", m.event.hasMean},
          {"mean", m.event.mean},
          {"time", m.time},
          {"status", m.status},
          {"language", m.language}};
}

// Gives false without a known kind and an unsigned id. *m may be half filled by then, so the
// caller must throw it away.
bool MessageFrom(const nlohmann::json& j, AlertMessage* m) {
  if (!j.is_object()) return false;
  const std::string kind = j.value("kind", "");
  bool known = false;
  for (AlertKind k : kKinds)
    if (kind == AlertKindName(k)) {
      m->event.kind = k;
      known = true;
    }
  if (!known || !j.contains("id") || !j["id"].is_number_unsigned()) return false;
  m->id = j["id"].get<unsigned long long>();
  m->event.reason = j.value("reason", "");
  m->event.hasMean = j.value("hasMean", false);
  m->event.mean = j.value("mean", 0.0);
  m->time = j.value("time", "");
  // A missing status becomes null, the same as no block read yet.
  m->status = j.contains("status") ? j["status"] : nlohmann::json();
  // Anything but 0 becomes 1, so a stray 7 ends as English.
  m->language = j.value("language", 1) == 0 ? 0 : 1;
  return true;
}

std::string SystemWords(int code) { return plat::ErrorText(code); }

} // namespace

bool SaveKeptAlerts(const std::string& path, const std::vector<KeptAlerts>& lanes,
                    std::string* error) {
  nlohmann::json sinks = nlohmann::json::array();
  for (const KeptAlerts& lane : lanes) {
    nlohmann::json list = nlohmann::json::array();
    for (const AlertMessage& m : lane.messages) list.push_back(MessageJson(m));
    sinks.push_back({{"sink", lane.sink}, {"alerts", std::move(list)}});
  }
  // With the replace handler a byte that is not valid UTF-8 becomes a substitute character; the
  // default handler would throw and nothing would be saved.
  const std::string text =
      nlohmann::json{{"version", kVersion}, {"sinks", std::move(sinks)}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";
  plat::Replacement r;
  plat::OpenOutcome opened;
  if (!plat::BeginReplace(path, &r, &opened)) {
    *error = opened.code ? SystemWords(opened.code) : Text<CliText::AlertKeepNotReplaceable>();
    return false;
  }
  // The error is read before the replacement is abandoned, as that may make system calls of its
  // own.
  if (!plat::WriteAll(r.handle, text.data(), text.size())) {
    *error = SystemWords(plat::LastError());
    plat::AbandonReplace(&r);
    return false;
  }
  int code = 0;
  if (!plat::FinishReplace(&r, &code)) {
    *error = SystemWords(code);
    return false;
  }
  return true;
}

bool LoadKeptAlerts(const std::string& path, std::vector<KeptAlerts>* lanes, std::string* error) {
  lanes->clear();
  int code = 0;
  const plat::FileHandle h = plat::OpenFile(path, plat::OpenKind::DiaryRead, &code);
  if (h == plat::kNoFile) {
    if (code == ENOENT) return true; // nothing was pending (alerts run on POSIX only)
    *error = SystemWords(code);
    return false;
  }
  const long long size = plat::FileSize(h);
  std::string text;
  // The size is checked before the buffer is made, so a huge file costs no memory.
  bool ok = size >= 0 && size <= kMaxKeptAlertsBytes;
  if (!ok) *error = size < 0 ? SystemWords(plat::LastError()) : Text<CliText::AlertKeepTooBig>();
  if (ok) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    // One read may give less than asked, so it goes on from where the last one ended. Zero bytes
    // before the end counts as failure; otherwise the loop would never finish.
    while (ok && at < text.size()) {
      const long long got = plat::ReadAt(h, static_cast<long long>(at), text.data() + at,
                                         text.size() - at);
      ok = got > 0;
      at += ok ? static_cast<std::size_t>(got) : 0;
    }
    if (!ok) *error = SystemWords(plat::LastError());
  }
  (void)plat::CloseFile(h); // read only: nothing to lose at the close
  if (!ok) return false;
  // Without exceptions, broken JSON comes back as a discarded value, tested next.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("version", 0) != kVersion ||
      !j.contains("sinks") || !j["sinks"].is_array()) {
    *error = Text<CliText::AlertKeepNotOurs>();
    return false;
  }
  for (const nlohmann::json& s : j["sinks"]) {
    KeptAlerts lane;
    // A malformed lane is passed over so that the others still load.
    if (!s.is_object() || !s.contains("alerts") || !s["alerts"].is_array()) continue;
    lane.sink = s.value("sink", "");
    for (const nlohmann::json& m : s["alerts"]) {
      AlertMessage msg;
      if (MessageFrom(m, &msg)) lane.messages.push_back(std::move(msg));
    }
    lanes->push_back(std::move(lane));
  }
  return true;
}

} // namespace cli
