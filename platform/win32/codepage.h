// Text conversions for the wide calls (Windows only).
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace win {
std::wstring FromCodePage(std::string_view text, UINT codePage);
std::string ToCodePage(const std::wstring& text, UINT codePage);
inline std::wstring FromCp1251(std::string_view text) { return FromCodePage(text, 1251); }
inline std::wstring FromUtf8(std::string_view text) { return FromCodePage(text, CP_UTF8); }
} // namespace win
