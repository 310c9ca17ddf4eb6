// One alert as every sink sends it: the event and the status object of the
// block behind it, in the forms the sinks carry (a JSON body, a line of
// text, environment variables, a mail).
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/alert_rules.h"

namespace cli {

struct AlertMessage {
  unsigned long long id = 0; // in the order posted, per program run
  AlertEvent event;
  std::string time; // PC time of the event, ISO 8601
  // The status --json object of the last fresh block (null: none read yet).
  nlohmann::json status;
  // The words for people (the text, the subject) are in the instrument's
  // language, as it shows its reading; a test message has no instrument and
  // is in the program's message language. 0 Russian, 1 English.
  int language = 1;
};

// The webhook's body: the status object plus "event", "reason", "eventTime",
// "mean" (when the mean rule has one) and "message".
nlohmann::json AlertJson(const AlertMessage& m);
// One line for people, in m.language:
// "dosedesk 20417: alert start (mean): gamma 0.45 uSv/h, threshold 0.3, mean 0.42 at TIME".
std::string AlertText(const AlertMessage& m);
// A mail subject, shorter than the text.
std::string AlertSubject(const AlertMessage& m);
// DOSEDESK_EVENT, DOSEDESK_REASON, DOSEDESK_TIME, DOSEDESK_VALUE, DOSEDESK_UNIT,
// DOSEDESK_MODE, DOSEDESK_SERIAL, DOSEDESK_THRESHOLD, DOSEDESK_ALARM, DOSEDESK_DOSE,
// DOSEDESK_MEAN, DOSEDESK_MESSAGE, DOSEDESK_JSON; empty values where the
// reading has none.
std::vector<std::pair<std::string, std::string> > AlertEnvironment(const AlertMessage& m);

} // namespace cli
