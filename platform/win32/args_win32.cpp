/*
 * Re-reads the process's wide command line and converts each argument to UTF-8; argv, unconverted,
 * serves only when the split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/args.h"
#include "platform/win32/wide.h"

namespace plat {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (!wargv) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < wargc; ++i) args.push_back(win::ToCodePage(wargv[i], CP_UTF8));
  // The array and its strings are one block.
  LocalFree(wargv);
  return args;
}

} // namespace plat
