#pragma once
#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

// The frame rate of the 4030E's current mode: common rates to pick, another one typed through an
// input mask ("d.ddd"). OK sends the rate to the panel library and stores it as "Scanner"/
// "FrameRate" when the panel accepts it. Shown modally, owned by the main window.
class FrameRateForm : public QDialog
{
    Q_OBJECT
public:
    explicit FrameRateForm(QWidget *owner = nullptr);

    QLabel *lblFrameRate = nullptr;
    QComboBox *cboFrameRate = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    // The input mask: true when the typed character passes (the text may have been completed
    // first, as typing "1" then "5" gives "1.5"); false when it is discarded.
    bool cboFrameRate_KeyPress(QChar key);
    // The field's text made into a frame rate of five characters (the former rate when the text
    // has two characters and does not end with ".").
    static QString NormaliseFrameRate(const QString &text, const QString &former);

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
};
