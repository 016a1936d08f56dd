/*
 * Shows a film preview of the displayed image with patient labels and sends it to a DICOM printer.
 * The constructor builds the widgets and calls Form_Load, which fills the printer list and has
 * PreparePrintImage put a labelled copy of the source into PrintViewer; the check boxes then
 * change the labels of that copy. cmdPrint_Click hands a clone and the connection data to a worker
 * thread, whose result comes back to printDone through the event queue. m_printThread is both the
 * thread and the sign that a print is running: while it is set, closing and a second print are
 * refused.
 */
#include "printdialogform.h"
#include "printerrecord.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/datetext.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/libprintclient.h"
#include "platform/settingsstore.h"
#include "platform/viewtransform.h"
#include "viewer/viewertools.h"
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

namespace {

QLabel *fixedLabel(const QString &name, const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit *readOnlyField(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

// The picture of the film: the image turned (and flipped) as displayed, at its own size.
ViewTransform filmTransform(const LibImage &image)
{
    // The first transform has no cell and serves to find the displayed size; the second takes that
    // size as its cell, so labels are measured against the turned image at scale 1.0.
    const QSize imageSize(image.PixelWidth(), image.PixelHeight());
    const ViewTransform turned(imageSize, image.DisplayRotation(), image.DisplayFlip(), 1.0, QPointF(0, 0), QRect());
    return ViewTransform(imageSize, image.DisplayRotation(), image.DisplayFlip(), 1.0, QPointF(0, 0),
                         QRect(QPoint(0, 0), turned.displayedSize()));
}

} // namespace

PrintDialogForm::PrintDialogForm(QWidget *owner, LibImagePtr source, const QString &imageComment)
    : QDialog(owner), m_source(std::move(source)), m_comment(imageComment)
{
    // The object names are also the keys Form_Load uses to fetch the texts in the user's language;
    // the English captions set here stay when the language database cannot be read.
    setObjectName("PrintDialogForm");
    setWindowTitle("Print");
    setModal(true);
    if (owner)
        setWindowIcon(owner->windowIcon());
    resize(900, 700);

    PrintViewer = new DicomViewer(this);
    PrintViewer->setObjectName("PrintViewer");
    PrintViewer->setMinimumSize(300, 300);

    picControl = new QWidget(this);
    picControl->setObjectName("picControl");
    picControl->setFixedWidth(260);
    lblSelectPrinter = fixedLabel("lblSelectPrinter", "Select printer:", picControl);
    cboPrinter = new QComboBox(picControl);
    cboPrinter->setObjectName("cboPrinter");
    cboPrinter->setEditable(false);
    cboPrinter->installEventFilter(this);

    frmSettings = new QGroupBox("Printer Settings", picControl);
    frmSettings->setObjectName("frmSettings");
    lblPrinterIP = fixedLabel("lblPrinterIP", "IP:", frmSettings);
    lblPrinterPort = fixedLabel("lblPrinterPort", "Port:", frmSettings);
    lblPrinterAET = fixedLabel("lblPrinterAET", "AET:", frmSettings);
    lblSize = fixedLabel("lblSize", "Size:", frmSettings);
    lblBit = fixedLabel("lblBit", "Bit:", frmSettings);
    lblMagnification = fixedLabel("lblMagnification", "Magn.:", frmSettings);
    txtIP = readOnlyField("txtIP", frmSettings);
    txtPort = readOnlyField("txtPort", frmSettings);
    txtAET = readOnlyField("txtAET", frmSettings);
    txtFilmSize = readOnlyField("txtFilmSize", frmSettings);
    txtBit = readOnlyField("txtBit", frmSettings);
    txtMagnification = readOnlyField("txtMagnification", frmSettings);
    auto *fields = new QFormLayout(frmSettings);
    fields->addRow(lblPrinterIP, txtIP);
    fields->addRow(lblPrinterPort, txtPort);
    fields->addRow(lblPrinterAET, txtAET);
    fields->addRow(lblSize, txtFilmSize);
    fields->addRow(lblBit, txtBit);
    fields->addRow(lblMagnification, txtMagnification);

    chkPrintLabels = new QCheckBox("Print labels", picControl);
    chkPrintLabels->setObjectName("chkPrintLabels");
    chkPrintLabels->setChecked(true);
    chkImgCom = new QCheckBox("Print image comment", picControl);
    chkImgCom->setObjectName("chkImgCom");
    chkImgCom->setChecked(false);
    cmdPrint = new QPushButton("Print", picControl);
    cmdPrint->setObjectName("cmdPrint");
    cmdClose = new QPushButton("Close", picControl);
    cmdClose->setObjectName("cmdClose");

    auto *panel = new QVBoxLayout(picControl);
    panel->addWidget(lblSelectPrinter);
    panel->addWidget(cboPrinter);
    panel->addWidget(frmSettings);
    panel->addWidget(chkPrintLabels);
    panel->addWidget(chkImgCom);
    panel->addStretch();
    panel->addWidget(cmdPrint);
    panel->addWidget(cmdClose);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(PrintViewer, 1);
    layout->addWidget(picControl);

    // Runs once all widgets exist and before the signals are connected, so it calls
    // cboPrinter_Click itself.
    Form_Load();

    connect(cboPrinter, &QComboBox::activated, this, &PrintDialogForm::cboPrinter_Click);
    connect(chkImgCom, &QCheckBox::clicked, this, &PrintDialogForm::chkImgCom_Click);
    connect(chkPrintLabels, &QCheckBox::clicked, this, &PrintDialogForm::chkPrintLabels_Click);
    connect(cmdPrint, &QPushButton::clicked, this, &PrintDialogForm::cmdPrint_Click);
    connect(cmdClose, &QPushButton::clicked, this, &PrintDialogForm::cmdClose_Click);
}

PrintDialogForm::~PrintDialogForm()
{
    // The dialog does not close while printing; a print still under way ends before the dialog goes.
    if (m_printThread) {
        // A running QThread must not be deleted, so the worker is waited for. The override cursor
        // is the one cmdPrint_Click set, which printDone can no longer take back.
        m_printThread->wait();
        delete m_printThread;
        QApplication::restoreOverrideCursor();
    }
}

void PrintDialogForm::Form_Load()
{
    try {
        OpenLanguageDatabase();
        setWindowTitle(GetComponentText(objectName()));
        lblSelectPrinter->setText(GetTitleText(lblSelectPrinter->objectName()));
        for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{cmdPrint, cmdClose, chkPrintLabels, chkImgCom})
            b->setText(GetComponentText(b->objectName()));
        frmSettings->setTitle(GetComponentText(frmSettings->objectName()));
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), "PrintDialogForm Form_Load");
    }
    CloseLanguageDatabase();

    const QString last = GetSetting("PaxScan", kPrintersSection, "LastUsed");
    const QStringList names = ReadPrinterNames();
    cboPrinter->addItems(names);
    // A last used printer that is not in the list gives -1, which becomes the first entry.
    const int position = std::max(0, int(names.indexOf(last)));
    if (cboPrinter->count() > 0) {
        cboPrinter->setCurrentIndex(position);
        // Setting the index in code does not emit activated, so the fields are filled by this
        // call. It also stores the chosen name as LastUsed.
        cboPrinter_Click();
    } else {
        cmdPrint->setEnabled(false);
    }
    PreparePrintImage();
}

// Fills the read-only fields, which are also the source cmdPrint_Click sends from, so what is
// shown is what the printer connection uses.
void PrintDialogForm::cboPrinter_Click()
{
    const QString name = cboPrinter->currentText();
    if (cboPrinter->currentIndex() < 0)
        return;
    const PrinterRecord entry = ReadPrinterEntry(name);
    txtIP->setText(entry.IP);
    txtPort->setText(entry.Port);
    txtAET->setText(entry.AET);
    // A code without a text leaves its field as it was.
    if (const QString t = FilmSizeText(entry.FilmSize); !t.isEmpty())
        txtFilmSize->setText(t);
    if (const QString t = BitDepthText(entry.Bit); !t.isEmpty())
        txtBit->setText(t);
    if (const QString t = MagnificationText(entry.Magnification); !t.isEmpty())
        txtMagnification->setText(t);
    SaveSetting("PaxScan", kPrintersSection, "LastUsed", name);
}

// Builds a white text label placed on the film. Font size and 5 are added to top: size 12 and top
// 24 give 41. labelSetting 9 aligns the text to the right edge, other values start it at left. The
// check boxes recognise the label by its tag.
LibLabelPtr PrintDialogForm::CreatePrintLabel(const LibImage &image, const QString &text, qint32 left, qint32 top,
                                              qint32 labelSetting, qint32 tag)
{
    const ProgramSettings &s = Settings();
    auto label = std::make_shared<LibLabel>();
    label->LabelType = LibLabel::TextLabel;
    label->FontName = s.FontType;
    label->FontSize = s.FontSize;
    label->FontBold = s.FontBold;
    label->FontItalic = s.FontItalic;
    label->Colour = 0xFFFFFF;
    // No box behind the text; the label keeps its size relative to the film.
    label->Presets = LibLabel::TransparentBackground;
    label->Anchored = true;
    label->Tag = tag;
    label->Text = text;
    label->Visible = true;
    const ViewTransform film = filmTransform(image);
    double x = left;
    if (labelSetting == 9) {
        // The text width is measured in pixels at 96 dpi: size 12 becomes 16. The lower limit 1 is
        // there because QFont rejects a pixel size of 0. On a film 2000 wide, a text of 300 with
        // left 0 starts at 2000 - 10 - 0 - 300 = 1690.
        QFont f(label->FontName);
        f.setPixelSize(std::max(1, int(std::lround(label->FontSize * 96.0 / 72.0))));
        f.setBold(label->FontBold);
        f.setItalic(label->FontItalic);
        x = film.cell().width() - 10 - left - QFontMetricsF(f).horizontalAdvance(text);
    }
    label->Left = x;
    label->Top = double(s.FontSize) + top + 5;
    label->BindToImage(film);
    return label;
}

// Builds the film image from copies, so the source on show in the main window is not changed. The
// steps that copy data and pixels have their own handlers: if one fails with a LibError, the later
// ones still run with what is there.
void PrintDialogForm::PreparePrintImage()
{
    const LibImagePtr src = m_source;
    if (!src)
        return;
    LibImagePtr img;
    try {
        if (!src->dataset())
            throw LibError(LibError::NoPixelData, QStringLiteral("No data set"));
        // The data set is copied for its attributes; the pixel element is removed from the copy
        // because the pixels are written afresh below. Without a usable data set an empty image
        // takes its place.
        auto ds = std::make_unique<DcmDataset>(*src->dataset());
        ds->findAndDeleteElement(DCM_PixelData);
        img = LibImage::fromDataset(std::move(ds));
    } catch (...) {
        img = std::make_shared<LibImage>();
    }
    const int rows = src->PixelHeight(), columns = src->PixelWidth();
    try {
        img->AddAttribute(0x0028, 0x0010, rows);
        img->AddAttribute(0x0028, 0x0011, columns);
    } catch (const LibError &) {
    }
    try {
        img->ReservePixels(qint64(rows) * columns);
    } catch (const LibError &) {
    }
    try {
        img->CopyRegion(*src, 0, 0, 0, 0, img->PixelWidth(), img->PixelHeight(), 1.0);
    } catch (const LibError &) {
    }
    img->setDisplayRotation(src->DisplayRotation());
    // The film shows the image the way the screen does, mirrored when it is flipped.
    img->setDisplayFlip(src->DisplayFlip());
    // Rounded so that the film is windowed with the same whole numbers the W/L label prints:
    // 2047.6 is applied and printed as 2048.
    img->setWindowCenter(std::round(src->WindowCenter()));
    img->setWindowWidth(std::round(src->WindowWidth()));
    img->setDisplayEdgeStrength(src->DisplayEdgeStrength());
    img->setDisplayEdgeLength(src->DisplayEdgeLength());
    img->setFitToCell(true);

    // Lines are two font sizes apart. With size 12 the offsets are 0, 24 and 48 for name, ID and
    // birth date, then 96 and 120; the step at 72 stays empty. The comment has its place at the
    // top right and takes no line.
    const qint32 step = 2 * Settings().FontSize;
    qint32 y = 0;
    const auto add = [&img](LibLabelPtr label) { img->Labels()->Add(std::move(label)); };
    add(CreatePrintLabel(*img, src->PatientName().replace(QLatin1Char('^'), QLatin1String(", ")), 10, y, 0, TagName));
    y += step;
    add(CreatePrintLabel(*img, src->PatientID(), 10, y, 0, TagId));
    y += step;
    add(CreatePrintLabel(*img, DateText::normalise(src->PatientBirthDate()), 10, y, 0, TagDob));
    y += step;
    if (chkImgCom->isChecked() && !m_comment.isEmpty())
        addCommentLabel(img);
    y += step;
    add(CreatePrintLabel(*img, img->AttributeText(0x0008, 0x0020) + " / " + img->AttributeText(0x0008, 0x0033), 10, y, 0,
                         TagDateTime));
    y += step;
    add(CreatePrintLabel(*img,
                         QStringLiteral("W: %1 / L: %2").arg(qint64(std::llround(img->WindowWidth()))).arg(qint64(std::llround(img->WindowCenter()))),
                         10, y, 0, TagWl));
    PrintViewer->ViewerImages().Add(img);
}

// Setting 9 with offsets 0 puts the comment at the right edge, level with the first line on the
// left.
void PrintDialogForm::addCommentLabel(const LibImagePtr &image)
{
    image->Labels()->Add(CreatePrintLabel(*image, m_comment, 0, 0, 9, TagComment));
}

// The collection counts from 1, and PreparePrintImage adds the one image. Callers test for null,
// as without a source nothing was added.
LibImagePtr PrintDialogForm::printImage() const
{
    return PrintViewer->ViewerImages().ItemAt(1);
}

LibLabelPtr PrintDialogForm::findLabel(qint32 tag) const
{
    const LibImagePtr p = printImage();
    if (!p)
        return nullptr;
    for (const LibLabelPtr &l : p->Labels()->items())
        if (l && l->Tag == tag)
            return l;
    return nullptr;
}

// Adds or removes the comment label, unlike chkPrintLabels_Click, which hides labels and keeps
// them. The box alternates, so there is at most one comment label and the search can stop after
// removing it.
void PrintDialogForm::chkImgCom_Click()
{
    const LibImagePtr p = printImage();
    if (!p)
        return;
    if (chkImgCom->isChecked()) {
        if (m_comment.isEmpty())
            return;
        addCommentLabel(p);
    } else {
        const LibLabelListPtr labels = p->Labels();
        for (int k = 1; k <= labels->Count(); ++k) {
            if (labels->Item(k)->Tag == TagComment) {
                labels->Remove(k);
                break;
            }
        }
    }
    p->Redraw();
    PrintViewer->Redraw();
}

void PrintDialogForm::chkPrintLabels_Click()
{
    const LibImagePtr p = printImage();
    if (!p)
        return;
    for (const LibLabelPtr &l : p->Labels()->items())
        if (l && l->Tag != TagComment)
            l->Visible = chkPrintLabels->isChecked();
    p->Redraw();
    PrintViewer->Redraw();
}

// The paper entry keeps its blanks and becomes "PAPER A3/A4"; in other sizes they are removed, so
// "8 in x 10 in" becomes "8INX10IN".
QString PrintDialogForm::filmSizeToSend(const QString &shown)
{
    QString t = shown;
    if (t != QLatin1String("Paper A3/A4"))
        t.remove(QLatin1Char(' '));
    return t.toUpper();
}

// Goes by the rotation alone: 1 and 3 give landscape, any other value portrait, whatever the
// image's own width and height are.
QString PrintDialogForm::filmOrientation(int rotation)
{
    return rotation == 1 || rotation == 3 ? QStringLiteral("LANDSCAPE") : QStringLiteral("PORTRAIT");
}

void PrintDialogForm::cmdPrint_Click()
{
    if (m_printThread)
        return;
    const LibImagePtr p = printImage();
    if (!p) {
        printDone(LibError::NoPixelData, QStringLiteral("There is no image to print"));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (txtFilmSize->text() != QLatin1String("Paper A3/A4"))
        txtFilmSize->setText(txtFilmSize->text().remove(QLatin1Char(' ')));

    // Everything the worker needs, as values: it shares nothing with the dialog while it runs.
    auto client = std::make_shared<LibPrintClient>();
    client->Host = txtIP->text();
    client->Port = txtPort->text();
    client->CalledAETitle = txtAET->text();
    client->CallingAETitle = Settings().LocalAET;
    client->ImageDisplayFormat = QStringLiteral("STANDARD\\1,1");
    client->FilmOrientation = filmOrientation(p->DisplayRotation());
    client->FilmSize = filmSizeToSend(txtFilmSize->text());
    try {
        if (!txtMagnification->text().isEmpty())
            client->FilmBox().Add(0x2010, 0x0060, txtMagnification->text());
    } catch (const LibError &) {
    }
    // The label check boxes stay usable during the print and change p, so the worker gets its own
    // copy.
    const LibImagePtr film = p->Clone();

    cmdPrint->setEnabled(false);
    cmdClose->setEnabled(false);
    QPointer<PrintDialogForm> self(this);
    // Exceptions are turned into a number and a text, as none may leave the thread function. Close
    // after the handlers covers the failed cases; after a success it is a second call.
    m_printThread = QThread::create([client, film, self] {
        qint32 number = 0;
        QString description;
        try {
            client->Open();
            client->PrintImage(*film, false, true);
            client->Close();
        } catch (const LibError &e) {
            number = e.number();
            description = e.description();
        } catch (const std::exception &e) {
            number = LibPrintClient::TransferFailed;
            description = QString::fromLocal8Bit(e.what());
        }
        client->Close();
        // The result is queued to the dialog's thread, where widgets may be touched. The pointer
        // is tested again there, as the dialog can be gone by then.
        if (self)
            QMetaObject::invokeMethod(self, [self, number, description] {
                if (self) self->printDone(number, description);
            }, Qt::QueuedConnection);
    });
    m_printThread->start();
}

// Ends a print in the dialog's thread. The call is queued before the worker function returns,
// hence the wait before the thread is deleted; clearing the pointer allows closing and the next
// print. 0 means success. printFinished is emitted after the message box has been closed.
void PrintDialogForm::printDone(qint32 number, const QString &description)
{
    if (m_printThread) {
        m_printThread->wait();
        delete m_printThread;
        m_printThread = nullptr;
        QApplication::restoreOverrideCursor();
    }
    cmdPrint->setEnabled(cboPrinter->count() > 0);
    cmdClose->setEnabled(true);
    if (number != 0) {
        LogError(number, description, "PrintDialogForm cmdPrint_Click");
        MsgBox(this, "#" + QString::number(number) + ": " + description, MessageBoxes::Icon::Critical);
    }
    emit printFinished(number, description);
}

void PrintDialogForm::cmdClose_Click()
{
    // Calls the base class directly: the override reject leads back to this method and would
    // recurse without end.
    if (!m_printThread)
        QDialog::reject();
}

void PrintDialogForm::reject()
{
    // Escape closes like the close button; not while a film is being sent.
    cmdClose_Click();
}

void PrintDialogForm::closeEvent(QCloseEvent *event)
{
    if (m_printThread)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

bool PrintDialogForm::eventFilter(QObject *watched, QEvent *event)
{
    // The printer list is a pure choice list: typing does not pick an entry.
    if (watched == cboPrinter && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        // Swallows one printable character, space included. Arrow keys have no text, and Enter and
        // Escape are below 32, so these still reach the list.
        if (typed.size() == 1 && typed[0].unicode() >= 32)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The dialog lives on the stack, which works because exec blocks here until it is closed.
void mnuPrint_Click(MainWindow &form)
{
    DicomViewer *viewer = form.DV[0];
    if (!viewer || viewer->ViewerImages().ItemCount() == 0)
        return;
    PrintDialogForm dialog(&form, ViewerTools::GetCurrentImage(), form.txtImageComment ? form.txtImageComment->text() : QString());
    dialog.exec();
}
