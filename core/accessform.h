#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the administrator access code of the options dialog. Fixed English texts. It exists
// only while it is shown, so its box starts empty every time. OK sets AppState().AdminMode to
// whether the code typed is the access code; Cancel and the close box change nothing.
class AccessForm : public QDialog
{
    Q_OBJECT
public:
    explicit AccessForm(QWidget *parent = nullptr);

    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr; // shows "*" for every character
    QPushButton *cmdOK = nullptr, *cmdCancel = nullptr;

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();
};

// The administrator access code of the installation, as kept in the settings store
// ("PaxScan"/"Admin"/"AdminAccessCode"): either the code itself or "sha256:" followed by the
// hexadecimal SHA-256 digest of its UTF-8 text. Nothing (or an empty text) means no code is set,
// and then no text opens the Admin page.
QString AdminAccessCodeSetting();
// True when typed is the access code: same length, same characters, case distinct. Always false
// while no code is set.
bool IsAdminAccessCode(const QString &typed);
