// The terminal program's texts of the station (serve, mqtt, alerts), one
// line each: name, Russian, English, in UTF-8. text/texts.h makes them part
// of CliText; "{1}", "{2}"... are the caller's arguments. A text is added
// with one line before the end of the list.
#pragma once

// clang-format off
#define DOSEDESK_CLI_TEXTS_STATION(X) \
  /* the end of the list */
// clang-format on
