// The password prompt: who asks, under what name, and whether the password would
// cross the network unencrypted; hostile names stay text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <vector>

#include "dialogs/CCredentialsDlg.h"

using namespace tamsel;

// Each case builds the dialog and checks which texts its question contains: the host and the
// quoted realm, the plain-text warning only when the plain flag is set, and the proxy's wording
// when the proxy flag is set.
TEST(CredentialsDialogTest, NamesWhoAsksAndWarnsOfPlainHttp) {
    const struct {
        const char* what;
        QString host;
        QString realm;
        bool proxy;
        bool plain;
        std::vector<QString> shown;
        std::vector<QString> absent;
    } cases[] = {
        {"https server",
         "media.example",
         "Members",
         false,
         false,
         {"media.example", "\"Members\""},
         {"not encrypted"}},
        {"plain http", "10.0.0.5", "", false, true, {"10.0.0.5", "not encrypted"}, {"calls"}},
        {"proxy", "", "Corp", true, false, {"The proxy asks", "\"Corp\""}, {"not encrypted"}},
    };
    for (const auto& c : cases) {
        CCredentialsDlg dialog(nullptr, c.host, c.realm, c.proxy, c.plain);
        for (const QString& text : c.shown) {
            EXPECT_TRUE(dialog.Question().contains(text)) << c.what << ": " << text.toStdString();
        }
        for (const QString& text : c.absent) {
            EXPECT_FALSE(dialog.Question().contains(text)) << c.what << ": " << text.toStdString();
        }
        // The second line edit is taken as the password field; the refusal test takes the first as
        // the user name field.
        const auto* password = dialog.findChildren<QLineEdit*>().at(1);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password) << c.what;
    }
}

// A realm written as a link must reach the label as literal characters: the label showing the host
// is set to plain text and still holds the tag.
TEST(CredentialsDialogTest, AServersRealmIsShownAsTextNotMarkup) {
    CCredentialsDlg dialog(nullptr, "evil.test", "<a href=\"http://x\">Click</a>", false, true);
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    const auto intro = std::find_if(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text().contains("evil.test");
    });
    ASSERT_NE(intro, labels.end());
    EXPECT_EQ((*intro)->textFormat(), Qt::PlainText);
    EXPECT_TRUE((*intro)->text().contains("<a href="));
}

// A prompt that comes back after a refusal says so above the fields; the first does not.
TEST(CredentialsDialogTest, ARefusedAnswerIsSaidAboveTheFields) {
    // A prompt that is not a refusal has an empty Refusal text and no label mentioning refused;
    // the others name the server or the proxy according to the proxy flag.
    const struct {
        bool proxy;
        bool refused;
        QString text;
    } cases[] = {
        {false, false, ""},
        {false, true, "The server refused that name and password."},
        {true, true, "The proxy refused that name and password."},
    };
    for (const auto& c : cases) {
        CCredentialsDlg dialog(nullptr, "media.example", "Members", c.proxy, false, c.refused);
        // Laying out the dialog first gives the labels and fields real geometry to compare.
        dialog.adjustSize();
        EXPECT_EQ(dialog.Refusal(), c.text);
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        const auto notice = std::find_if(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->text().contains("refused");
        });
        if (c.text.isEmpty()) {
            EXPECT_EQ(notice, labels.end());
            continue;
        }
        ASSERT_NE(notice, labels.end());
        EXPECT_EQ((*notice)->text(), c.text);
        const auto* user = dialog.findChildren<QLineEdit*>().at(0);
        // The notice must end above the top of the user name field.
        EXPECT_LT((*notice)->geometry().bottom(), user->geometry().top());
    }
}
