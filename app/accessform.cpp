/*
 * Checks a typed access code against the stored one and shows the dialog that asks for it. The
 * stored code is read anew at each check, from the system-wide file or, without that file, from
 * the per-user setting. IsAdminAccessCode() then compares either a SHA-256 digest or the plain
 * text. The dialog keeps the outcome in AppState().AdminMode, and takes its translated captions
 * through text(), which opens the language database for the lookup if need be.
 */
#include "accessform.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "platform/settingsstore.h"
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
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
    // The loop below indexes both arrays with a's bounds, so unequal lengths have to leave here.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // The XOR of two equal bytes is 0; the OR keeps every differing bit, so diff ends at 0 only
    // when all bytes match.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString &systemFilePath()
{
    static QString path;
    return path;
}

// A title text of the chosen language, or the English text where the database has none.
QString text(const char *key, const char *english)
{
    QString t;
    // Remembers whether a caller already had the database open, so that the lookup closes only a
    // connection it opened itself.
    const bool wasOpen = LanguageDatabase().isOpen();
    try {
        OpenLanguageDatabase();
        t = GetTitleText(QString::fromLatin1(key));
    } catch (const LanguageError &) {
    }
    if (!wasOpen)
        CloseLanguageDatabase();
    return t.isEmpty() ? QString::fromUtf8(english) : t;
}

} // namespace

void SetSystemAccessCodeFile(const QString &path)
{
    systemFilePath() = path;
}

QString AdminAccessCodeSetting()
{
    const QString path = systemFilePath().isEmpty() ? QString::fromLatin1(kSystemAccessCodeFile) : systemFilePath();
    const QFileInfo info(path);
    if (info.exists()) {
        const QFileDevice::Permissions perms = info.permissions();
        // Mode 0644 passes, 0664 is refused because the group may write. The refusal returns an
        // empty code instead of going on to the per-user setting, so a refused file still
        // overrules that setting.
        if (!info.isFile() || info.ownerId() != 0 || (perms & (QFileDevice::WriteGroup | QFileDevice::WriteOther))) {
            LogError(-1, "The access code file " + path + " is not owned by root alone: no access code is set", "AccessForm");
            return QString();
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            LogError(-1, "The access code file " + path + " cannot be read: " + f.errorString(), "AccessForm");
            return QString();
        }
        // The first line counts, up to 4096 bytes, and without blanks at its ends; further lines
        // may hold anything.
        return QString::fromUtf8(f.readLine(4096)).trimmed();
    }
    return GetSetting(QStringLiteral("PaxScan"), QStringLiteral("Admin"), QStringLiteral("AdminAccessCode"));
}

bool IsAdminAccessCode(const QString &typed)
{
    const QString stored = AdminAccessCodeSetting();
    if (stored.isEmpty() || typed.isEmpty())
        return false;
    if (stored.startsWith(kHashPrefix, Qt::CaseInsensitive)) {
        // "sha256:<hex>" or "sha256:<salt>:<hex>"; the salt is any text without ":".
        const QString rest = stored.mid(kHashPrefix.size()).trimmed();
        // The digest is what follows the last colon. A rest of "ab:9f" gives colon 2, the salt
        // "ab" and the digest "9f"; without a colon the index is -1 and the salt stays empty.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        const QByteArray salt = colon >= 0 ? rest.left(colon).toUtf8() : QByteArray();
        // toHex() writes lower-case digits, so a digest stored in capitals is lowered before the
        // comparison.
        const QByteArray expected = (colon >= 0 ? rest.mid(colon + 1) : rest).trimmed().toLower().toLatin1();
        const QByteArray digest = QCryptographicHash::hash(salt + typed.toUtf8(), QCryptographicHash::Sha256).toHex();
        return sameBytes(digest, expected);
    }
    return sameBytes(typed.toUtf8(), stored.toUtf8());
}

AccessForm::AccessForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("AccessForm");
    setWindowTitle(text("AccessForm", "Authentification"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *v = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    lblPassword = new QLabel(text("AccessForm.lblPassword", "Password:"), this);
    lblPassword->setObjectName("lblPassword");
    lblPassword->setTextFormat(Qt::PlainText);
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    row->addWidget(lblPassword);
    row->addWidget(txtPassword, 1);
    v->addLayout(row);
    lblWrongCode = new QLabel(this);
    lblWrongCode->setObjectName("lblWrongCode");
    lblWrongCode->setTextFormat(Qt::PlainText);
    lblWrongCode->setStyleSheet(QStringLiteral("color: #b00020;"));
    lblWrongCode->hide();
    v->addWidget(lblWrongCode);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(text("AccessForm.cmdCancel", "Cancel"), this);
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
    // Written on every OK, so a wrong code also ends an administrator mode that was on before.
    AppState().AdminMode = IsAdminAccessCode(txtPassword->text());
    txtPassword->clear();
    if (AppState().AdminMode) {
        accept();
        return;
    }
    // A wrong code says so and the box waits for another try (or Cancel).
    lblWrongCode->setText(text("AccessForm.WrongCode", "The access code is wrong."));
    lblWrongCode->show();
    txtPassword->setFocus();
}

void AccessForm::cmdCancel_Click()
{
    txtPassword->clear();
    reject();
}
