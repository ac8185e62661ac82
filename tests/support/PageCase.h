#pragma once
// One case of a table of pages for the media finder: a few lines of HTML written for
// one form, and the addresses the finder should read from it, in page order.

#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct PageCase {
    const char* what;
    std::string html;
    std::vector<std::string> expected;
};

// Names a failing case by what it shows, not by its bytes.
inline void PrintTo(const PageCase& c, std::ostream* out) {
    *out << c.what;
}

}  // namespace testsupport
