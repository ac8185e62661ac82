#include "app/LockKeys.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) clash with Qt's names: included last.
#include <X11/XKBlib.h>

namespace tamsel {

std::optional<bool> IsScrollLockOn() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    // Only an existing name: asking must not create an atom on the server.
    const Atom name = XInternAtom(display, "Scroll Lock", True);
    Bool on = False;
    if (name == None || !XkbGetNamedIndicator(display, name, nullptr, &on, nullptr, nullptr)) {
        return std::nullopt;
    }
    return on != False;
}

}  // namespace tamsel
