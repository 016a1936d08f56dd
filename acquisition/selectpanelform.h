#pragma once
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The first-start panel choice: the panel model and its serial number. OK with a serial of
// exactly 7 characters makes the panel folder "C:\IMAGERs\<serial>" and stores it together with
// the chosen model ("Scanner"/"VarianPath" and "PaxScanIndex"); "Later" changes nothing.
class SelectPanelForm : public QDialog
{
    Q_OBJECT
public:
    explicit SelectPanelForm(QWidget *parent = nullptr);

    QLabel *lblPanMod = nullptr, *lblSerialNo = nullptr, *lblSerialEx = nullptr;
    QComboBox *cboPanMod = nullptr; // position = PaxScanIndex
    QLineEdit *txtSerial = nullptr; // at most 7 characters: digits and one "-"
    QPushButton *cmdOK = nullptr, *cmdLater = nullptr;

public slots:
    void cmdOK_Click();
    void cmdLater_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
};
