#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the administrator access code of the options dialog, in the chosen language. It exists
// only while it is shown, so its box starts empty every time. OK sets AppState().AdminMode to
// whether the code typed is the access code and closes the dialog on the right code; a wrong code
// is said to be wrong (lblWrongCode) and the dialog stays for another try. Cancel and the close
// box change nothing.
class AccessForm : public QDialog
{
    Q_OBJECT
public:
    explicit AccessForm(QWidget *parent = nullptr);

    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr; // shows "*" for every character
    QLabel *lblWrongCode = nullptr; // hidden until a wrong code was tried
    QPushButton *cmdOK = nullptr, *cmdCancel = nullptr;

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();
};

// The administrator access code of the installation. It is read first from the system-wide file
// (kSystemAccessCodeFile), which only root can change: when that file exists it alone counts,
// and only while it is owned by root and writable by nobody else (otherwise no code is set and
// the refusal is logged). Without the file the per-user setting "PaxScan"/"Admin"/
// "AdminAccessCode" holds it. Either holds the code itself, "sha256:" followed by the hexadecimal
// SHA-256 digest of its UTF-8 text, or "sha256:<salt>:<hex>" with the digest of the salt's text
// followed by the code's. Nothing (or an empty text) means no code is set, and then no text
// opens the Admin page.
inline constexpr const char *kSystemAccessCodeFile = "/etc/paxscan/admin-access-code";
QString AdminAccessCodeSetting();
// Tests put the system-wide file elsewhere (an empty path: the built-in one).
void SetSystemAccessCodeFile(const QString &path);
// True when typed is the access code: same length, same characters, case distinct. Always false
// while no code is set.
bool IsAdminAccessCode(const QString &typed);
