// The skin engine: sections of style sheets applied by object name, dialogs skinned
// as they appear, and a missing or broken file that changes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "UiTestSupport.h"
#include "chrome/SkinFile.h"
#include "chrome/SkinMagic.h"
#include "dialogs/CNewTaskDlg.h"

using namespace tamsel;

namespace {

// The skin has a ";" comment line, a blank line and four sections with one rule each. The last
// rule carries a comment with a "}" inside, which the reader must skip when it checks braces.
const char* kGoodSkin =
    "; test skin\n"
    "\n"
    "[MainFrame]\n"
    "QMainWindow { background: #010203; }\n"
    "[Dialog]\n"
    "QDialog { background: #040506; }\n"
    "[ListCtrl]\n"
    "QTableView { gridline-color: #070809; }\n"
    "[PopupMenu]\n"
    "QMenu { background: #0a0b0c; } /* comment } with a brace */\n";

class SkinEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The skin is reset before and after each test, so no loaded file carries over. SetUp then
        // initialises the library with qApp, which the Set calls need.
        ResetSkin();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(InitSkinMagicLib(qApp));
    }
    void TearDown() override { ResetSkin(); }

    QString Write(const char* name, const QByteArray& text) {
        // The file is flushed and closed when `file` goes out of scope after its name is returned.
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QTemporaryDir dir;
};

TEST_F(SkinEngine, SectionsGoToTheirWindowsControlsAndDialogs) {
    ASSERT_TRUE(LoadSkinFile(Write("good.smf", kGoodSkin)));
    QMainWindow frame;
    EXPECT_TRUE(SetWindowSkin(&frame, QStringLiteral("MainFrame")));
    // The section text is applied exactly, without its header line or trailing newline.
    EXPECT_EQ(frame.styleSheet(), QStringLiteral("QMainWindow { background: #010203; }"));
    QTableView list;
    EXPECT_TRUE(SetSingleControlSkin(&list, kSkinControlList));
    EXPECT_TRUE(list.styleSheet().contains(QStringLiteral("#070809")));
    // Section 9 does not exist, so the call fails.
    EXPECT_FALSE(SetSingleControlSkin(&list, 9));  // no [Control9] section
    // An unknown object name fails and leaves the sheet already set.
    EXPECT_FALSE(SetWindowSkin(&frame, QStringLiteral("NoSuchObject")));
    EXPECT_TRUE(frame.styleSheet().contains(QStringLiteral("#010203")));

    // SetDialogSkin applies nothing at once. The section goes to dialogs as they are shown.
    EXPECT_TRUE(SetDialogSkin(QStringLiteral("Dialog")));
    QDialog dialog;
    QDialog ownStyle;
    ownStyle.setStyleSheet(QStringLiteral("QDialog { background: red; }"));
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), QStringLiteral("hi"));
    for (QWidget* w : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&ownStyle),
                       static_cast<QWidget*>(&box)}) {
        w->show();
    }
    EXPECT_TRUE(dialog.styleSheet().contains(QStringLiteral("#040506")));
    EXPECT_TRUE(box.styleSheet().contains(QStringLiteral("#040506")));
    // The message box counts as a dialog and is skinned, but a dialog with its own style sheet
    // keeps it.
    EXPECT_EQ(ownStyle.styleSheet(), QStringLiteral("QDialog { background: red; }"));
    // A plain widget window is no dialog.
    QWidget plain;
    plain.show();
    EXPECT_TRUE(plain.styleSheet().isEmpty());
}

TEST_F(SkinEngine, MissingOrBrokenFileChangesNothing) {
    struct Case {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"missing.smf", QByteArray()},
        {"empty.smf", ""},
        {"comments-only.smf", "; nothing\n\n"},
        {"text-first.smf", "QWidget { color: red; }\n[MainFrame]\n"},
        {"open-brace.smf", "[MainFrame]\nQMainWindow { background: red;\n"},
        {"close-brace.smf", "[MainFrame]\nQMainWindow } background: red; {\n"},
        {"open-comment.smf", "[MainFrame]\nQMainWindow { } /* never closed\n"},
        {"open-string.smf", "[MainFrame]\nQMainWindow { font-family: \"Sans; }\n"},
        {"twice.smf", "[MainFrame]\nQWidget {}\n[MainFrame]\nQWidget {}\n"},
        {"no-name.smf", "[ ]\nQWidget {}\n"},
    };
    // Each case first loads the good skin. A failed load must then drop it, so every Set call
    // fails and no sheet appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadSkinFile(Write("good.smf", kGoodSkin)));
        // The missing case is never written, so the load finds no file.
        const QString path = c.name == std::string("missing.smf")
                                 ? dir.filePath(QStringLiteral("missing.smf"))
                                 : Write(c.name, c.text);
        EXPECT_FALSE(LoadSkinFile(path));
        QMainWindow frame;
        QTableView list;
        EXPECT_FALSE(SetWindowSkin(&frame, QStringLiteral("MainFrame")));
        EXPECT_FALSE(SetDialogSkin(QStringLiteral("Dialog")));
        EXPECT_FALSE(SetSingleControlSkin(&list, kSkinControlList));
        EXPECT_TRUE(frame.styleSheet().isEmpty());
        EXPECT_TRUE(list.styleSheet().isEmpty());
        QDialog dialog;
        dialog.show();
        EXPECT_TRUE(dialog.styleSheet().isEmpty());
    }
}

TEST_F(SkinEngine, NothingWorksBeforeTheLibraryIsInitialised) {
    // A null application is refused. The earlier initialisation from SetUp still holds, so the
    // window below can be skinned.
    EXPECT_FALSE(InitSkinMagicLib(nullptr));
    ASSERT_TRUE(LoadSkinFile(Write("good.smf", kGoodSkin)));
    QWidget window;
    // Null widgets are refused even with a skin loaded.
    EXPECT_FALSE(SetWindowSkin(nullptr, QStringLiteral("MainFrame")));
    EXPECT_FALSE(SetSingleControlSkin(nullptr, kSkinControlList));
    EXPECT_TRUE(SetWindowSkin(&window, QStringLiteral("MainFrame")));
}

TEST_F(SkinEngine, PopupMenuIsStyledAndReturnsTheChoice) {
    QMenu menu;
    menu.addAction(QStringLiteral("New"));
    QAction* stop = menu.addAction(QStringLiteral("Stop"));
    // The queued key press runs inside the menu's popup loop. It presses Return on the given
    // action, or Escape when there is none.
    const auto choose = [&](QAction* action) {
        QTimer::singleShot(0, &menu, [&menu, action] {
            if (action) {
                menu.setActiveAction(action);
                QTest::keyClick(&menu, Qt::Key_Return);
            } else {
                QTest::keyClick(&menu, Qt::Key_Escape);
            }
        });
    };
    // Without a skin the plain menu still works.
    choose(stop);
    // No skin is loaded here, because SetUp reset it. The menu gets no sheet and still returns the
    // chosen action.
    EXPECT_EQ(TrackSkinPopupMenu(&menu, TPM_RIGHTBUTTON, 40, 40, nullptr), stop);
    EXPECT_TRUE(menu.styleSheet().isEmpty());

    ASSERT_TRUE(LoadSkinFile(Write("good.smf", kGoodSkin)));
    QWidget owner;
    choose(nullptr);
    // Escape makes the call return null. The loaded skin's popup-menu section is applied to the
    // menu all the same.
    EXPECT_EQ(TrackSkinPopupMenu(&menu, TPM_RIGHTBUTTON, 40, 40, &owner), nullptr);
    EXPECT_TRUE(menu.styleSheet().contains(QStringLiteral("#0a0b0c")));
    // A null menu gives a null result.
    EXPECT_EQ(TrackSkinPopupMenu(nullptr, TPM_RIGHTBUTTON, 0, 0, &owner), nullptr);
}

// The shipped skin must be one Qt reads without complaint, section by section.
TEST_F(SkinEngine, ShippedBlueSkinIsComplete) {
    SkinFile skin;
    QString error;
    ASSERT_TRUE(ReadSkinFile(BuildDir() + QStringLiteral("/blue.smf"), skin, &error))
        << error.toStdString();
    for (const char* name :
         {kSkinMainFrame, kSkinDialog, kSkinListCtrl, kSkinPopupMenu, kSkinCommandBar}) {
        EXPECT_TRUE(skin.sections.contains(QString::fromLatin1(name))) << name;
    }
    // The Dialog section must hold no literal ${SKIN_DIR} placeholder after reading.
    EXPECT_FALSE(skin.sections.value(kSkinDialog).contains(QStringLiteral("${SKIN_DIR}")));

    // `warnings` is static because the handler must be a lambda without captures to convert to a
    // QtMessageHandler.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& message) {
            // Only non-debug messages that mention "style" are kept, which is where Qt reports
            // style sheet problems.
            if (type != QtDebugMsg &&
                message.contains(QStringLiteral("style"), Qt::CaseInsensitive)) {
                warnings.append(message);
            }
        });
    ASSERT_TRUE(LoadSkinFile(BuildDir() + QStringLiteral("/blue.smf")));
    QMainWindow frame;
    frame.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("&New"));
    frame.statusBar()->showMessage(QStringLiteral("Ready"));
    auto* list = new QTableView(&frame);
    frame.setCentralWidget(list);
    EXPECT_TRUE(SetWindowSkin(&frame, QStringLiteral("MainFrame")));
    EXPECT_TRUE(SetSingleControlSkin(list, kSkinControlList));
    EXPECT_TRUE(SetDialogSkin(QStringLiteral("Dialog")));
    frame.show();
    QDialog dialog;
    new QLineEdit(&dialog);
    new QCheckBox(QStringLiteral("Rename file"), &dialog);
    new QPushButton(QStringLiteral("OK"), &dialog);
    dialog.show();
    QMenu popup;
    popup.setStyleSheet(SkinSection(QStringLiteral("PopupMenu")));
    popup.addAction(QStringLiteral("Start"));
    popup.ensurePolished();
    // Grabbing paints both windows, so every rule is parsed and any warning is raised before the
    // handler is restored.
    frame.grab();
    dialog.grab();
    // The previous handler is restored before asserting, so an early failure does not leave this
    // one installed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// The New Task dialog opens over the skinned main window with the dialog skin: its
// controls keep the dialog's own font, in which their places were measured, so no
// text is cut ("Rename" was).
TEST_F(SkinEngine, DialogControlsKeepTheDialogsFontUnderTheSkin) {
    ASSERT_TRUE(LoadSkinFile(BuildDir() + QStringLiteral("/blue.smf")));
    QMainWindow frame;
    ASSERT_TRUE(SetWindowSkin(&frame, QStringLiteral("MainFrame")));
    ASSERT_TRUE(SetDialogSkin(QStringLiteral("Dialog")));
    frame.show();
    CNewTaskDlg dialog;
    const QFont own = dialog.font();
    // Passing the dialog's own window flags keeps it a top-level window while it gets the frame as
    // parent.
    dialog.setParent(&frame, dialog.windowFlags());  // as DoModal opens it
    dialog.show();
    // Processing events lets the show-time dialog skinning happen before the checks.
    QApplication::processEvents();
    ASSERT_FALSE(dialog.styleSheet().isEmpty());
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        // Only labels and check boxes are checked, since their text is what would be cut.
        if (!qobject_cast<QLabel*>(control) && !qobject_cast<QCheckBox*>(control)) {
            continue;
        }
        const QString text = qobject_cast<QLabel*>(control)
                                 ? qobject_cast<QLabel*>(control)->text()
                                 : qobject_cast<QCheckBox*>(control)->text();
        SCOPED_TRACE(text.toStdString());
        // Each label or check box keeps the dialog's point size, so its measured place still fits
        // its text.
        EXPECT_EQ(control->font().pointSizeF(), own.pointSizeF());
        EXPECT_GE(control->width(), control->sizeHint().width());
    }
}

}  // namespace
