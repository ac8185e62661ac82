// The New Task dialog: validation and its messages, what it writes back, the
// clipboard pre-fill, the rename box and the folder picker.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <vector>

#include "chrome/CPictureButton.h"
#include "dialogs/CNewTaskDlg.h"
#include "tasks/TaskMessageSeam.h"
#include "tasks/TaskTable.h"

using namespace tamsel;

namespace {

// One call captured by the test handler, in place of a real box.
struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned style;
};

class NewTaskDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QGuiApplication::clipboard()->clear();
        // The handler records each message and answers IDOK without showing anything. OnOK can
        // then go on after a refusal without a real modal box.
        previous = SetMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, unsigned style) {
                messages.push_back({text, caption, style});
                return IDOK;
            });
        // The save folder is the temporary directory, so existence checks look there. The url and
        // rename sentinels reveal whether OnOK wrote anything back.
        entry.m_strSaveFolder = folder.path().toStdString();
        entry.m_strUrl = "untouched url";
        entry.m_strRename = "untouched name";
    }
    void TearDown() override {
        SetMessageBoxHandler(previous);
        // The folder picker is static. One test replaces it, and this restores the value copied
        // when the fixture was built.
        CNewTaskDlg::s_folderPicker = savedPicker;
    }

    // A dialog opened on `entry`, as the view opens it.
    std::unique_ptr<CNewTaskDlg> Open() {
        // SetEntry must come before OnInitDialog, because init fills the Save To box from the
        // entry's folder.
        auto dialog = std::make_unique<CNewTaskDlg>();
        dialog->SetEntry(&entry);
        dialog->OnInitDialog();
        return dialog;
    }

    QTemporaryDir folder;
    TaskEntryStrings entry;
    std::vector<ShownMessage> messages;
    MessageBoxHandler previous;
    CNewTaskDlg::FolderPicker savedPicker = CNewTaskDlg::s_folderPicker;
};

TEST_F(NewTaskDialog, ValidationMessagesAndWhatIsWritten) {
    // An empty Clip.flv in the save folder makes the rename case "Clip" fail as an existing name.
    QFile existing(folder.filePath(QStringLiteral("Clip.flv")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    struct Case {
        const char* url;
        bool rename;
        const char* name;
        // The stored fields are what the entry must hold after an accepted OK. For refused cases,
        // the sentinels must stay in place instead.
        const char* message;  // null: accepted
        const char* storedUrl;
        const char* storedName;
    } cases[] = {
        {"", false, "", "The url address should not be empty.", "", ""},
        {"  \t ", false, "", "The url address should not be empty.", "", ""},
        {"see http://", false, "", "The url address invalid.", "", ""},
        {"HTTP://:no-host", false, "", "The url address invalid.", "", ""},
        {"file:///etc/passwd", false, "", "The url address invalid.", "", ""},
        {"ftp://example.com/x.flv", false, "", "The url address invalid.", "", ""},
        {" www.example.com/watch?v=1 ", false, "", nullptr, "www.example.com/watch?v=1", ""},
        {"http://localhost:17603/sample/", false, "kept out", nullptr,
         "http://localhost:17603/sample/", ""},
        {"example.com/v", true, "   ", "Please fill in \"File name\".", "", ""},
        {"example.com/v", true, "a/b", "File name is invalid, please return.", "", ""},
        {"example.com/v", true, "x:y", "File name is invalid, please return.", "", ""},
        {"example.com/v", true, "Clip", "File name exist, please return.", "", ""},
        // Kept as typed: the task adds the media's extension, or keeps the user's.
        {"example.com/v", true, " Holiday ", nullptr, "example.com/v", "Holiday"},
        {"example.com/v", true, "Clip.FLV", nullptr, "example.com/v", "Clip.FLV"},
        {"example.com/v", true, "a.flv.txt", nullptr, "example.com/v", "a.flv.txt"},
    };
    // Every case resets the sentinels and the captured messages, and opens a fresh dialog, so no
    // state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.name);
        entry.m_strUrl = "untouched url";
        entry.m_strRename = "untouched name";
        messages.clear();
        auto dialog = Open();
        dialog->m_editUrl->setText(QString::fromUtf8(c.url));
        dialog->m_editRename->setText(QString::fromUtf8(c.name));
        // The rename text is always typed, but it only counts when the box is ticked. In the "kept
        // out" case the box is unticked, so the stored name is "".
        if (c.rename) {
            dialog->m_chkRename->click();
        }
        dialog->OnOK();
        if (c.message) {
            // Each refused case yields exactly one message, so validation stops at the first
            // failure.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].caption, "Message");
            EXPECT_EQ(messages[0].style, MB_OK | MB_ICONINFORMATION);
            EXPECT_NE(dialog->result(), QDialog::Accepted);
            // A refusal writes nothing back: both sentinels survive.
            EXPECT_EQ(entry.m_strUrl, "untouched url");
            EXPECT_EQ(entry.m_strRename, "untouched name");
            // The user's text stays in place.
            EXPECT_EQ(dialog->m_editUrl->text(), QString::fromUtf8(c.url));
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(entry.m_strUrl, c.storedUrl);
            EXPECT_EQ(entry.m_strRename, c.storedName);
            EXPECT_EQ(entry.m_strSaveFolder, folder.path().toStdString());
        }
    }
}

TEST_F(NewTaskDialog, RejectedNameKeepsTheFocusOnTheRenameBox) {
    auto dialog = Open();
    dialog->show();
    dialog->m_editUrl->setText(QStringLiteral("example.com/v"));
    dialog->m_chkRename->click();
    dialog->m_editRename->setText(QStringLiteral("bad|name"));
    // Selecting from index 3 for five characters covers "|name" in "bad|name".
    dialog->m_editRename->setSelection(3, 5);  // "|name" selected
    dialog->OnOK();
    ASSERT_EQ(messages.size(), 1u);
    // The clear command removes the selected part only.
    EXPECT_EQ(dialog->m_editRename->text(), QStringLiteral("bad"));
    // After the refusal, the focus is back in the rename box so the user can correct the name.
    EXPECT_EQ(dialog->focusWidget(), dialog->m_editRename);
}

TEST(NewTaskDialogChecks, IsValidUrl) {
    struct Case {
        const char* url;
        bool valid;
    } cases[] = {
        {"http://example.com/watch?v=1", true},
        {"https://example.com/", true},
        {"example.com/watch", true},  // no scheme: checked with one put in front
        {"WWW.Example.COM", true},
        {"http://", false},
        {"see http://example.com", false},
        {"HTTP://", false},
        {"ftp://http://example.com/", false},
        {"http//broken", true},  // reads as a host name once "http://" is in front
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNewTaskDlg::IsValidUrl(c.url), c.valid) << c.url;
    }
}

TEST(NewTaskDialogChecks, FileNames) {
    // Each of these nine characters alone makes a name invalid.
    for (const char* bad : {"a\\b", "a/b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"}) {
        EXPECT_FALSE(CNewTaskDlg::IsValidFileName(bad)) << bad;
    }
    // An empty name passes this check. The "   " rename case is refused by a separate "fill in"
    // message instead.
    for (const char* good : {"clip.flv", "My clip [2].flv", "", ".flv", "naïve.flv"}) {
        EXPECT_TRUE(CNewTaskDlg::IsValidFileName(good)) << good;
    }
}

TEST(NewTaskDialogChecks, FileExistsWithAndWithoutTrailingSlash) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.flv")));
    QFile file(dir.filePath(QStringLiteral("a.flv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string path = dir.path().toStdString();
    EXPECT_TRUE(CNewTaskDlg::FileExists(path, "a.flv"));
    // A trailing separator on the folder gives the same result.
    EXPECT_TRUE(CNewTaskDlg::FileExists(path + "/", "a.flv"));
    EXPECT_TRUE(CNewTaskDlg::FileExists(path, "sub.flv"));  // a folder counts as well
    EXPECT_FALSE(CNewTaskDlg::FileExists(path, "b.flv"));
    // A folder that does not exist reports the file as missing, with no error.
    EXPECT_FALSE(CNewTaskDlg::FileExists(path + "/missing", "a.flv"));
}

TEST_F(NewTaskDialog, OpensWithEntryFolderAndClipboardAddress) {
    struct Case {
        const char* clipboard;
        const char* url;
    } cases[] = {
        {"Look at HTTP://Example.com/v?x=1  ", "Look at HTTP://Example.com/v?x=1  "},
        {"http://a.example/", "http://a.example/"},
        {"https://secure.example/", "https://secure.example/"},
        {"see HTTPS://Secure.example/v", "see HTTPS://Secure.example/v"},
        {"ftp://files.example/", ""},
        {"no address here", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        // The clipboard is set before Open, because OnInitDialog reads it.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        auto dialog = Open();
        EXPECT_EQ(dialog->m_editUrl->text(), QString::fromUtf8(c.url));
        EXPECT_EQ(dialog->m_editSaveTo->text(), folder.path());
        // Save To is read-only, so only Browse can change the folder.
        EXPECT_TRUE(dialog->m_editSaveTo->isReadOnly());
        EXPECT_FALSE(dialog->m_chkRename->isChecked());
        EXPECT_TRUE(dialog->m_editRename->text().isEmpty());
    }
}

TEST_F(NewTaskDialog, OpensWithTheFocusInTheAddressBoxItsTextSelected) {
    QGuiApplication::clipboard()->setText(QStringLiteral("https://a.example/v"));
    struct Case {
        const char* initial;  // a dropped link, or none
        const char* shown;
    } cases[] = {{"", "https://a.example/v"},
                 {"http://dropped.example/", "http://dropped.example/"}};
    for (const Case& c : cases) {
        auto dialog = std::make_unique<CNewTaskDlg>();
        dialog->SetEntry(&entry);
        dialog->SetInitialUrl(c.initial);
        dialog->OnInitDialog();
        dialog->show();
        // Waiting for the window to be exposed lets the focus settle before it is checked.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(dialog->focusWidget(), dialog->m_editUrl);
        EXPECT_EQ(dialog->m_editUrl->text(), QString::fromUtf8(c.shown));
        // The whole offered address is selected, so the first keystroke replaces it.
        EXPECT_EQ(dialog->m_editUrl->selectedText(), QString::fromUtf8(c.shown));
        // Typing replaces the offered address; Enter still confirms.
        QTest::keyClicks(dialog->m_editUrl, QStringLiteral("example.com/typed"));
        EXPECT_EQ(dialog->m_editUrl->text(), QStringLiteral("example.com/typed"));
        // Return activates the default OK button, which runs the same validation and write-back as
        // OnOK.
        QTest::keyClick(dialog->m_editUrl, Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(entry.m_strUrl, "example.com/typed");
    }
}

TEST_F(NewTaskDialog, RenameBoxFollowsTheCheckBoxAndKeepsItsText) {
    auto dialog = Open();
    // The rename box and its label start disabled, and they follow the check box.
    EXPECT_FALSE(dialog->m_editRename->isEnabled());
    EXPECT_FALSE(dialog->m_lblRename->isEnabled());
    dialog->m_chkRename->click();
    EXPECT_TRUE(dialog->m_editRename->isEnabled());
    EXPECT_TRUE(dialog->m_lblRename->isEnabled());
    dialog->m_editRename->setText(QStringLiteral("Clip"));
    dialog->m_chkRename->click();
    EXPECT_FALSE(dialog->m_editRename->isEnabled());
    EXPECT_FALSE(dialog->m_lblRename->isEnabled());
    EXPECT_EQ(dialog->m_editRename->text(), QStringLiteral("Clip"));

    dialog->m_editUrl->setText(QStringLiteral("example.com/v"));
    dialog->OnOK();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // A name left in the box while it is unticked is not written back.
    EXPECT_EQ(entry.m_strRename, "");
}

TEST_F(NewTaskDialog, BrowseAlwaysOpensOnTheFolderOfferedAtTheStart) {
    std::vector<QString> openedOn;
    std::vector<QString> titles;
    // The picker's answers are taken in order, and the empty QString stands for a cancelled
    // picker.
    QStringList answers = {QStringLiteral("/picked/one"), QString(), QStringLiteral("/two")};
    CNewTaskDlg::s_folderPicker = [&](QWidget*, const QString& title, const QString& start) {
        titles.push_back(title);
        openedOn.push_back(start);
        // takeFirst consumes one answer per call, so the three browses use all three answers.
        return answers.takeFirst();
    };
    auto dialog = Open();
    dialog->m_btnBrowse->click();
    EXPECT_EQ(dialog->m_editSaveTo->text(), QStringLiteral("/picked/one"));
    dialog->m_btnBrowse->click();  // cancelled: nothing changes
    EXPECT_EQ(dialog->m_editSaveTo->text(), QStringLiteral("/picked/one"));
    dialog->OnBrowse();
    EXPECT_EQ(dialog->m_editSaveTo->text(), QStringLiteral("/two"));
    ASSERT_EQ(openedOn.size(), 3u);
    for (std::size_t i = 0; i < openedOn.size(); ++i) {
        // Every call starts at the entry's folder, not at the folder picked last, and uses the
        // title "Browser".
        EXPECT_EQ(openedOn[i], folder.path());
        EXPECT_EQ(titles[i], QStringLiteral("Browser"));
    }
    // The picked folder is what OK writes back.
    dialog->m_editUrl->setText(QStringLiteral("example.com/v"));
    dialog->OnOK();
    // OK writes the Save To text back to the entry.
    EXPECT_EQ(entry.m_strSaveFolder, "/two");
}

TEST_F(NewTaskDialog, DoModalAnswersOkOrCancel) {
    QMainWindow frame;
    frame.show();
    {
        CNewTaskDlg dialog;
        dialog.SetEntry(&entry);
        QWidget* owner = nullptr;
        // The single shot is tied to the dialog and runs once DoModal's modal loop is spinning.
        QTimer::singleShot(0, &dialog, [&] {
            // While it runs, the dialog has the main window as parent. After DoModal returns, the
            // parent is null again.
            owner = dialog.parentWidget();
            dialog.m_editUrl->setText(QStringLiteral("example.com/v"));
            QTest::mouseClick(dialog.m_btnOK, Qt::LeftButton);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(entry.m_strUrl, "example.com/v");
        // Opened without a parent, it belongs to the main window.
        EXPECT_EQ(owner, &frame);
        EXPECT_EQ(dialog.parentWidget(), nullptr);
    }
    {
        entry.m_strUrl = "untouched url";
        CNewTaskDlg dialog;
        dialog.SetEntry(&entry);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.m_editUrl->setText(QStringLiteral("example.com/other"));
            // Escape rejects the dialog. DoModal answers IDCANCEL and the edited URL is not
            // written back.
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(entry.m_strUrl, "untouched url");
    }
}

TEST_F(NewTaskDialog, LayoutFollowsTheTemplate) {
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Task"));
    EXPECT_EQ(dialog->m_lblExample->text(), QStringLiteral("http://localhost:17603/sample/"));
    EXPECT_EQ(dialog->m_chkRename->text(), QStringLiteral("  Rename file"));
    EXPECT_TRUE(dialog->m_btnOK->isDefault());
    // Tab order: OK, Cancel, URL, Save To, Browse, Rename, the check box.
    const QList<QWidget*> order = {dialog->m_btnOK,      dialog->m_btnCancel, dialog->m_editUrl,
                                   dialog->m_editSaveTo, dialog->m_btnBrowse, dialog->m_editRename,
                                   dialog->m_chkRename};
    // The lambda follows the focus chain, skipping widgets without Tab focus such as labels, to
    // find the next Tab stop.
    const auto nextTabStop = [](QWidget* widget) {
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus));
        return widget;
    };
    for (int i = 0; i + 1 < order.size(); ++i) {
        EXPECT_EQ(nextTabStop(order[i]), order[i + 1]) << i;
    }
    // Every control lies inside the dialog.
    for (QWidget* control : order) {
        EXPECT_TRUE(dialog->rect().contains(control->geometry())) << control->objectName().data();
    }
    // URL and Save To share their left edge; Browse sits right of Save To.
    EXPECT_EQ(dialog->m_editUrl->x(), dialog->m_editSaveTo->x());
    // geometry().right() is the last pixel column of Save To, so a strictly greater x means Browse
    // does not overlap it.
    EXPECT_GT(dialog->m_btnBrowse->x(), dialog->m_editSaveTo->geometry().right());
}

}  // namespace
