// How the report writes texts, numbers, times and durations into its page.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace cli {

std::string Html(std::string_view s); // & < > " as entities
std::string Num(double v); // "%.6g", or "-" for a number that is not finite
std::string Px(double v); // a coordinate, "%.1f"
// "N record" or "N records", in the message language.
std::string Records(long long n);
// "<tr><th>A</th>...</tr>\n" of the headings, each escaped.
std::string HeadingRow(std::initializer_list<std::string_view> headings);
// "2024-02-03T10:15:00" as "2024-02-03 10:15:00".
std::string Readable(std::string_view iso);
// Seconds from 1970-01-01 (local, no zone) as a date, "MM-DD hh:mm" or "hh:mm:ss".
enum class TimeForm { Date, Minute, Second };
std::string TimeText(long long t, TimeForm form);
std::string Duration(long long seconds); // "5 min 30 s", "2 h 5 min", "3 d 4 h"; "-" below 0

} // namespace cli
