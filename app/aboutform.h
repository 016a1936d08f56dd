#pragma once
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The about box: the logo, the program's version and copyright notice. It exists only while it
// is shown (MainForm::mnuInfoAbout_Click).
class AboutForm : public QDialog
{
    Q_OBJECT
public:
    explicit AboutForm(QWidget *parent = nullptr);

    QLabel *Image1 = nullptr; // the logo
    QFrame *Frame1 = nullptr;
    QLabel *lblVersion = nullptr, *lblCopy = nullptr, *lblWarning = nullptr;
    QPushButton *cmdOK = nullptr;

    void Form_Load();

public slots:
    void cmdOK_Click();
};
