/*
 * Copies the argc arguments as they are, argv[0] included, converting nothing.
 */
#include "platform/args.h"

namespace plat {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

} // namespace plat
