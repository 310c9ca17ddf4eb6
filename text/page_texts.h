// The station page's own texts in both of the instrument's languages
// (UTF-8: the page is served in UTF-8). Language 0 is Russian, any other
// English, as the instrument's Q tag has it.
#pragma once

enum class PageText {
  Title, // the page's title
  NoInstrument, // before any instrument was found
  NoNewReadingSince, // followed by the time
  Alarm,
  Dose,
  MeasureTime,
  Threshold,
  LastHours, // the chart's caption
  Serial,
  Count // not a text
};

const char* GetPageText(PageText t, int language);
