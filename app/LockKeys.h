#pragma once
// The keyboard's lock indicators, as the display knows them.

#include <optional>

namespace tamsel {

// Whether Scroll Lock is on; nullopt where the display tells nothing of it (no X11
// display: Wayland without XWayland, offscreen).
std::optional<bool> IsScrollLockOn();

}  // namespace tamsel
