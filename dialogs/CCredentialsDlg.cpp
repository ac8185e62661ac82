/*
 * Builds a modal prompt for a user name and password. The constructor composes the question from
 * who asks, the realm and a plain-http warning, adds a refusal line on a repeated prompt, and
 * stacks these above the two fields and OK and Cancel. After exec, the accessors return the
 * composed texts and what the fields hold.
 */
#include "dialogs/CCredentialsDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tamsel {

CCredentialsDlg::CCredentialsDlg(QWidget* parent, const QString& host, const QString& realm,
                                 bool proxy, bool plainHttp, bool refused)
    : QDialog(parent), m_editUser(new QLineEdit(this)), m_editPassword(new QLineEdit(this)) {
    setWindowTitle(proxy ? QStringLiteral("Proxy Authentication")
                         : QStringLiteral("Authentication"));
    // Typed characters are hidden in the password field.
    m_editPassword->setEchoMode(QLineEdit::Password);

    // A proxy's question leaves the host out, even when one is passed.
    m_strQuestion =
        proxy ? QStringLiteral("The proxy asks for a user name and password.")
              : QStringLiteral("The server %1 asks for a user name and password.").arg(host);
    if (!realm.isEmpty()) {
        m_strQuestion += QStringLiteral("\nIt calls the protected area \"%1\".").arg(realm);
    }
    if (plainHttp) {
        m_strQuestion += QStringLiteral(
            "\nThis connection is not encrypted: the password travels over plain http, "
            "readable by anyone on the way.");
    }
    // Host and realm come from the server: shown as text, never as markup.
    auto* intro = new QLabel(m_strQuestion, this);
    // Plain text keeps a realm containing markup characters from being rendered as rich text.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    // The question can be selected and copied, but not edited.
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // A prompt that comes back must not look like the first one.
    QLabel* refusal = nullptr;
    if (refused) {
        // m_strRefusal is set only here, so it stays empty on a first prompt.
        m_strRefusal = proxy ? QStringLiteral("The proxy refused that name and password.")
                             : QStringLiteral("The server refused that name and password.");
        refusal = new QLabel(m_strRefusal, this);
        refusal->setObjectName(QStringLiteral("RefusalNotice"));
        refusal->setStyleSheet(QStringLiteral("font-weight: bold; color: #b00020;"));
    }

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("User name"), m_editUser);
    form->addRow(QStringLiteral("Password"), m_editPassword);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Accept and reject end exec with Accepted or Rejected; the fields are read afterwards through
    // User and Password.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    if (refusal) {
        layout->addWidget(refusal);
    }
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

QString CCredentialsDlg::Question() const {
    return m_strQuestion;
}

QString CCredentialsDlg::Refusal() const {
    return m_strRefusal;
}

QString CCredentialsDlg::User() const {
    // Read live from the field, so the answer is valid only while the dialog exists.
    return m_editUser->text();
}

QString CCredentialsDlg::Password() const {
    return m_editPassword->text();
}

}  // namespace tamsel
