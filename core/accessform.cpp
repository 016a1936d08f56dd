/*
 * Checks a typed access code against the stored setting and passes the verdict on through the
 * application state. The dialog's OK handler hands its text to the check, which reads the setting
 * and compares either digests or the plain texts. The dialog closes as accepted whether or not the
 * code was right, so callers must look at AppState().AdminMode and not at the dialog's result.
 */
#include "accessform.h"
#include "appstate.h"
#include "platform/settingsstore.h"
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kHashPrefix = QStringLiteral("sha256:");

// Compares without stopping at the first difference, so the time taken tells nothing about the code.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits are collected and never cleared: 'a' against 'b' leaves 0x61 ^ 0x62 = 3, and
    // later equal bytes keep it.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString AdminAccessCodeSetting()
{
    return GetSetting(QStringLiteral("PaxScan"), QStringLiteral("Admin"), QStringLiteral("AdminAccessCode"));
}

bool IsAdminAccessCode(const QString &typed)
{
    const QString stored = AdminAccessCodeSetting();
    // Without this an unset code would equal an empty input.
    if (stored.isEmpty() || typed.isEmpty())
        return false;
    if (stored.startsWith(kHashPrefix, Qt::CaseInsensitive)) {
        // toHex() gives lower-case digits, so the stored digest is trimmed and lowered to match;
        // "SHA256: AB12..." is compared as "ab12...".
        const QByteArray expected = stored.mid(kHashPrefix.size()).trimmed().toLower().toLatin1();
        const QByteArray digest = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256).toHex();
        return sameBytes(digest, expected);
    }
    return sameBytes(typed.toUtf8(), stored.toUtf8());
}

AccessForm::AccessForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("AccessForm");
    setWindowTitle(QStringLiteral("Authentification"));
    // Closing only hides the dialog; whoever created it, or its parent, deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *v = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    lblPassword->setObjectName("lblPassword");
    lblPassword->setTextFormat(Qt::PlainText);
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    row->addWidget(lblPassword);
    row->addWidget(txtPassword, 1);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName("cmdCancel");
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    v->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, &AccessForm::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &AccessForm::cmdCancel_Click);
    setMinimumWidth(300);
}

void AccessForm::cmdOK_Click()
{
    // Assigned in both cases, so a wrong code also takes away an admin mode granted earlier.
    AppState().AdminMode = IsAdminAccessCode(txtPassword->text());
    txtPassword->clear();
    accept();
}

void AccessForm::cmdCancel_Click()
{
    txtPassword->clear();
    reject();
}
