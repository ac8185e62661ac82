#include "base/ErrnoText.h"

#include <string.h>

namespace tamsel {

namespace {

// glibc offers two strerror_r: the GNU one returns the text (maybe a static string,
// maybe the buffer), the POSIX one fills the buffer and returns 0. Overloads take
// whichever the headers declared.
[[maybe_unused]] inline const char* TextOf(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] inline const char* TextOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string ErrnoText(int error) {
    char buffer[256] = {};
    const char* text = TextOf(strerror_r(error, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "unknown error " + std::to_string(error);
    }
    return text;
}

}  // namespace tamsel
