// The version resource of the program's .rc (linked into this test program
// too) carries the project's one version, the one --version prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosedesk_version.h"

namespace {

// Loads the running executable's own version block, then compares its numeric fields and its
// strings with the project's version macros.
TEST(Win32Version, ResourceCarriesTheProjectVersion) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));

  // VerQueryValueW returns pointers into info, so the buffer must outlive them and nothing is
  // freed separately.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // Each DWORD packs two 16-bit parts: 1.2.3 gives ms 0x00010002 and ls 0x00030000, so the
  // resource's fourth part must be 0.
  const DWORD ms = (DOSEDESK_VERSION_MAJOR << 16) | DOSEDESK_VERSION_MINOR;
  const DWORD ls = DOSEDESK_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);

  // The strings are stored apart from the numbers and could drift from them; 040904B0 is the
  // language and code page (0409, 04B0) they must be filed under.
  for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion",
                             L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &len));
    // The adjacent L"" widens the narrow literal at compile time, so the macro must expand to a
    // string literal.
    EXPECT_EQ(std::wstring(text), std::wstring(L"" DOSEDESK_VERSION));
  }
}

} // namespace
