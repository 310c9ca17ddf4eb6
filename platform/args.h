// The program's arguments as UTF-8, on every platform: Windows hands main
// its arguments in the ANSI code page, where a name outside it turns into
// "?", so there they are taken again from the UTF-16 command line.
#pragma once
#include <string>
#include <vector>

namespace plat {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

} // namespace plat
