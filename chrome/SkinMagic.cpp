/*
 * Applies a skin's style sheets to Qt widgets through one process-wide engine. InitSkinMagicLib
 * binds the engine to an application and LoadSkinFile reads the sections; until both succeed, the
 * Set calls return false and SkinSection returns empty. Dialogs are skinned lazily: an event
 * filter on the application restyles each top-level dialog as it is polished, so dialogs created
 * later take the current section. ResetSkin empties the sections and the filter's sheet but leaves
 * the filter installed.
 */
#include "chrome/SkinMagic.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include "chrome/SkinFile.h"

namespace tamsel {

namespace {

// Marks dialogs whose style sheet came from the skin, so a later skin may replace
// it while a style sheet of the dialog's own is never touched.
constexpr const char* kSkinnedProperty = "tamselSkinned";

// Under style sheets (the dialog's and its owner window's), Qt resolves the controls'
// fonts anew and a font the dialog set for itself is lost: controls laid out in its
// dialog units would be cut. The skin states that font for them instead.
QString OwnFontRule(const QWidget* dialog) {
    // Only a font set explicitly on the dialog is restated; an inherited font needs no rule.
    if (!dialog->testAttribute(Qt::WA_SetFont)) {
        return {};
    }
    const QFont& font = dialog->font();
    QString family = font.family();
    // Quotes and backslashes are removed so the family cannot end the quoted CSS string early.
    family.remove(u'"').remove(u'\\');
    // Qt reports a point size of -1 for fonts sized in pixels, which then fall back to pixelSize;
    // a 9-point font gives "9pt".
    const QString size = font.pointSizeF() > 0
                             ? QString::number(font.pointSizeF()) + QStringLiteral("pt")
                             : QString::number(font.pixelSize()) + QStringLiteral("px");
    return QStringLiteral("\nQDialog, QDialog * { font-family: \"%1\"; font-size: %2; }\n")
        .arg(family, size);
}

class DialogSkinner : public QObject {
public:
    using QObject::QObject;
    QString styleSheet;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polish arrives before the first show, so the sheet is in place before the dialog is laid
        // out and painted.
        if (event->type() == QEvent::Polish && !styleSheet.isEmpty()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            // Only top-level dialogs are restyled, and only those with no sheet of their own or
            // one this filter set earlier, as recorded in the property.
            if (dialog && dialog->isWindow() &&
                (dialog->styleSheet().isEmpty() || dialog->property(kSkinnedProperty).toBool())) {
                dialog->setProperty(kSkinnedProperty, true);
                dialog->setStyleSheet(styleSheet + OwnFontRule(dialog));
            }
        }
        // The event is always passed on, never consumed.
        return QObject::eventFilter(watched, event);
    }
};

struct SkinEngine {
    QPointer<QApplication> app;
    QPointer<DialogSkinner> dialogSkinner;
    SkinFile skin;
    bool loaded = false;
};

SkinEngine& Engine() {
    static SkinEngine engine;
    return engine;
}

bool Ready() {
    return Engine().app && Engine().loaded;
}

}  // namespace

bool InitSkinMagicLib(QApplication* app) {
    if (!app) {
        return false;
    }
    SkinEngine& engine = Engine();
    if (engine.app != app) {
        // A different application drops the old skin and filter pointer; the same application
        // keeps the loaded skin, so calling again is harmless.
        engine = SkinEngine{};
        engine.app = app;
    }
    return true;
}

bool LoadSkinFile(const QString& path) {
    SkinEngine& engine = Engine();
    if (!engine.app) {
        return false;
    }
    SkinFile skin;
    // On failure the previous skin is cleared as well, so a failed load leaves no skin at all.
    if (!ReadSkinFile(path, skin)) {
        ResetSkin();
        return false;
    }
    engine.skin = std::move(skin);
    engine.loaded = true;
    return true;
}

QString SkinSection(const QString& skinObject) {
    return Ready() ? Engine().skin.sections.value(skinObject) : QString();
}

bool SetWindowSkin(QWidget* window, const QString& skinObject) {
    // A missing section returns false and leaves the window's current sheet in place.
    if (!window || !Ready() || !Engine().skin.sections.contains(skinObject)) {
        return false;
    }
    window->setStyleSheet(SkinSection(skinObject));
    return true;
}

bool SetDialogSkin(const QString& skinObject) {
    SkinEngine& engine = Engine();
    if (!Ready() || !engine.skin.sections.contains(skinObject)) {
        return false;
    }
    if (!engine.dialogSkinner) {
        // It is parented to the application, so it dies with it and the QPointer then reads null.
        engine.dialogSkinner = new DialogSkinner(engine.app);
        engine.app->installEventFilter(engine.dialogSkinner);
    }
    // Dialogs polished from now on take this sheet; dialogs already shown keep theirs.
    engine.dialogSkinner->styleSheet = SkinSection(skinObject);
    return true;
}

bool SetSingleControlSkin(QWidget* control, int value) {
    // The list control has its own section name; any other value maps to "Control<value>", so 3
    // gives "Control3".
    const QString section = value == kSkinControlList ? QString::fromLatin1(kSkinListCtrl)
                                                      : QStringLiteral("Control%1").arg(value);
    if (!control || !Ready() || !Engine().skin.sections.contains(section)) {
        return false;
    }
    control->setStyleSheet(SkinSection(section));
    return true;
}

QAction* TrackSkinPopupMenu(QMenu* menu, unsigned flags, int x, int y, QWidget* owner) {
    Q_UNUSED(flags);
    Q_UNUSED(owner);
    if (!menu) {
        return nullptr;
    }
    const QString css = SkinSection(QString::fromLatin1(kSkinPopupMenu));
    // Without a section, the menu keeps its own sheet.
    if (!css.isEmpty()) {
        menu->setStyleSheet(css);
    }
    // exec blocks until the menu closes and returns the chosen action, or null.
    return menu->exec(QPoint(x, y));
}

void ResetSkin() {
    SkinEngine& engine = Engine();
    // The skinner stays installed for a later SetDialogSkin; with an empty sheet its filter
    // changes nothing.
    engine.skin = SkinFile{};
    engine.loaded = false;
    if (engine.dialogSkinner) {
        engine.dialogSkinner->styleSheet.clear();
    }
}

}  // namespace tamsel
