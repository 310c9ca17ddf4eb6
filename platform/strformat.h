#pragma once
#include <string>

// printf into a string of whatever length the value needs: "%0.3f" of a huge
// reported number has hundreds of digits, so no fixed buffer will do.
std::string StrFormat(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
