#pragma once
#include "platform/libimage.h"
#include "platform/liblabel.h"
#include <QDialog>
#include <QString>
#include <QtGlobal>
#include <memory>

class DicomViewer;
class MainWindow;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

// The print dialog: a preview of the displayed image as it goes on film, with the patient's
// name, ID, birth date, the study date and time, window and level and, on request, the image
// comment as labels; the configured DICOM film printers to choose from; and the print command,
// which sends the image as one film on a worker thread.
class PrintDialogForm : public QDialog
{
    Q_OBJECT
public:
    // The tags of the print labels (LibLabel::Tag).
    enum PrintLabelTag { TagName = 1, TagId = 2, TagDob = 3, TagComment = 4, TagDateTime = 5, TagWl = 6 };

    // source: the image to print (the viewer's current image); imageComment: the main window's
    // image comment.
    PrintDialogForm(QWidget *owner, LibImagePtr source, const QString &imageComment);
    ~PrintDialogForm() override;

    QComboBox *cboPrinter = nullptr;
    QLineEdit *txtIP = nullptr;
    QLineEdit *txtPort = nullptr;
    QLineEdit *txtAET = nullptr;
    QLineEdit *txtFilmSize = nullptr;
    QLineEdit *txtBit = nullptr;
    QLineEdit *txtMagnification = nullptr;
    QCheckBox *chkPrintLabels = nullptr;
    QCheckBox *chkImgCom = nullptr;
    DicomViewer *PrintViewer = nullptr;
    QPushButton *cmdPrint = nullptr;
    QPushButton *cmdClose = nullptr;
    QWidget *picControl = nullptr;
    QGroupBox *frmSettings = nullptr;
    QLabel *lblSelectPrinter = nullptr;
    QLabel *lblPrinterIP = nullptr;
    QLabel *lblPrinterPort = nullptr;
    QLabel *lblPrinterAET = nullptr;
    QLabel *lblSize = nullptr;
    QLabel *lblBit = nullptr;
    QLabel *lblMagnification = nullptr;

    // A print label: font of the "Printers" settings, white, placed at (left, FontSize + top + 5)
    // in pixels of the film, bound to `image` so that it keeps its place on the film and scales
    // with the preview. labelSetting 9 places it from the right edge of the film instead of the left.
    static LibLabelPtr CreatePrintLabel(const LibImage &image, const QString &text, qint32 left, qint32 top,
                                        qint32 labelSetting, qint32 tag);
    // The first print label with the tag on the print image; nullptr when there is none.
    LibLabelPtr findLabel(qint32 tag) const;
    LibImagePtr printImage() const;
    bool isPrinting() const { return m_printThread != nullptr; }

    // The film size as sent: blanks removed (but for "Paper A3/A4"), upper case.
    static QString filmSizeToSend(const QString &shown);
    // "LANDSCAPE" for rotation states 1 and 3, else "PORTRAIT".
    static QString filmOrientation(int rotation);

public slots:
    void cboPrinter_Click();
    void chkImgCom_Click();
    void chkPrintLabels_Click();
    void cmdPrint_Click();
    void cmdClose_Click();

signals:
    // A print ended: number 0 when the printer took the film, else the error number and text.
    void printFinished(qint32 number, const QString &description);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void Form_Load();
    void PreparePrintImage();
    void addCommentLabel(const LibImagePtr &image);
    void printDone(qint32 number, const QString &description);

    LibImagePtr m_source;
    QString m_comment;
    QThread *m_printThread = nullptr;
};

// The print command of the main window: the print dialog, modal, owned by the main window, when
// the main viewer holds an image; otherwise nothing happens.
void mnuPrint_Click(MainWindow &form);
