#pragma once
// Asks for the user name and password that a media server or proxy demands.

#include <QDialog>

class QLineEdit;

namespace tamsel {

class CCredentialsDlg : public QDialog {
    Q_OBJECT
public:
    // `host` and `realm` name who asks (a proxy names no host); `plainHttp` warns that
    // the password would cross the network unencrypted; `refused` says, above the
    // fields, that the last name and password were refused.
    CCredentialsDlg(QWidget* parent, const QString& host, const QString& realm, bool proxy,
                    bool plainHttp, bool refused = false);
    // The question in words, as shown.
    QString Question() const;
    // The refusal shown above the fields; empty on a first question.
    QString Refusal() const;
    QString User() const;
    QString Password() const;

private:
    QString m_strQuestion;
    QString m_strRefusal;
    QLineEdit* m_editUser;
    QLineEdit* m_editPassword;
};

}  // namespace tamsel
