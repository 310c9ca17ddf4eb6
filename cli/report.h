// The diary as one self-contained page: a history chart (inline SVG, one
// panel per mode) and a summary, with no script and nothing fetched. Built
// in two streaming passes at most, so its memory and its size stay bounded
// however long the diary is.
#pragma once
#include <string>

namespace cli {

class OutputFile;

// The diary must have passed VerifyDiary. false (and why) when it could not be read.
bool WriteReport(const std::string& diaryUtf8, OutputFile& out, std::string* why);

// Chart panels hold every point up to this many records of a mode; beyond,
// each pixel column keeps its minimum and maximum.
inline constexpr long long kReportRawPoints = 3000;

} // namespace cli
