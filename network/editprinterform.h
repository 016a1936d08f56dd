#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The printer editor: a modal dialog that adds (EditPrinterMode 1) or changes (2) one DICOM film
// printer entry of the settings store. OK stores the entry under its trimmed name and fills
// SharedPrinterRecord(); Cancel leaves both alone. The caller keeps "KeyNames" in step with its
// list afterwards.
class EditPrinterForm : public QDialog
{
    Q_OBJECT
public:
    // selectedRow (edit mode): the texts of the printer list's selected row, in column order:
    // name, address, port, AE title, film-size text, bit-depth text, magnification text.
    EditPrinterForm(QWidget *owner, qint16 editPrinterMode, const QStringList &selectedRow = {});

    QLineEdit *txtName = nullptr;
    QLineEdit *txtIP = nullptr;
    QLineEdit *txtPort = nullptr;
    QLineEdit *txtAET = nullptr;
    QComboBox *cboFilmSize = nullptr;
    QComboBox *cboBit = nullptr;
    QComboBox *cboMagnification = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QLabel *lblPrinterName = nullptr;
    QLabel *lblPrinterIP = nullptr;
    QLabel *lblPrinterPort = nullptr;
    QLabel *lblPrinterAET = nullptr;
    QLabel *lblSize = nullptr;
    QLabel *lblBit = nullptr;
    QLabel *lblMagnification = nullptr;

    // The key filters: true when the typed character passes.
    static bool txtIP_KeyPress(QChar key);
    static bool txtPort_KeyPress(QChar key);

    // True while the field is marked as missing (red).
    static bool isMarked(const QLineEdit *field);

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load(const QStringList &selectedRow);
    void setMarked(QLineEdit *field, bool marked);

    qint16 m_mode = 1;
    QString m_originalName; // edit mode: the name the entry had when the editor opened
};

// Shows the editor modally over owner; true when the entry was saved (SharedPrinterRecord().Name
// is then the saved name).
bool ShowEditPrinterForm(QWidget *owner, qint16 editPrinterMode, const QStringList &selectedRow = {});
