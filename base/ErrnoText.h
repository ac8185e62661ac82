#pragma once
// The system's words for an errno value, safe on any thread: std::strerror may hand
// every thread the same buffer, and downloads, title readers and the service report
// their failures from threads of their own.

#include <string>

namespace tamsel {

// "No such file or directory" for ENOENT; "unknown error N" when the system has no
// words for it.
std::string ErrnoText(int error);

}  // namespace tamsel
