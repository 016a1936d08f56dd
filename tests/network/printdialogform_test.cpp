/*
 * Drives the print dialog from the stored printer list to the film that arrives at a printer. The
 * fixture gives each test a temporary program folder, fixed settings, recorded message boxes and a
 * source image, while a dcmprscp process or some unsuitable peer plays the other end. Printer
 * entries must be stored before a dialog is constructed, because it fills its list then. Film
 * tests click print, wait for the finished signal and only then read the objects the printer
 * stored.
 */
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "platform/libprintclient.h"
#include "viewer/imageinfocontrols.h"
#include "dicompeers.h"
#include "network/printdialogform.h"
#include "network/printerrecord.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "platform/viewtransform.h"
#include "platform/settingsstore.h"
#include "viewer/viewertools.h"
#include "tests/database/dbtestsupport.h"
#include "tests/support/testenv.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// dcmprscp from the dcmtk package as the film printer on 127.0.0.1, configured by a file of
// its own; it keeps every film it takes as Stored Print and Hardcopy Grayscale objects in its
// database folder. Stopped when the object goes.
class PrintScp
{
public:
    explicit PrintScp(const QString &filmSizes = "8INX10IN\\10INX14IN\\14INX17IN\\PAPER A3/A4",
                      const QString &aet = "FILMPRINTER")
        : port(freePort())
    {
        QDir().mkpath(dir.path() + "/database");
        QDir().mkpath(dir.path() + "/spool");
        QFile cfg(dir.path() + "/dcmprscp.cfg");
        cfg.open(QIODevice::WriteOnly | QIODevice::Text);
        // The first arg call fills %1 and %2 together, and each later call takes the lowest marker
        // left: the port goes to %3, the film sizes to %4. Reordering the calls would put values
        // under the wrong keys.
        cfg.write(QStringLiteral(
                      "[[GENERAL]]\n[APPLICATION]\nLogDirectory = %1/spool\n[PRINT]\nDirectory = %1/spool\n"
                      "DetailedLog = false\nBinaryLog = false\n[DATABASE]\nDirectory = %1/database\n"
                      "[[COMMUNICATION]]\n[TESTPRINTER]\nType = LOCALPRINTER\nAetitle = %2\nDescription = test\n"
                      "Hostname = localhost\nPort = %3\nDisplayFormat = 1,1\\1,2\\2,2\nFilmSizeID = %4\n"
                      "MagnificationType = NONE\\CUBIC\\LINEAR\\REPLICATE\\BILINEAR\nMaxDensity = 320\nMinDensity = 20\n"
                      "Supports12Bit = true\nSupportsPresentationLUT = false\nMaxPDU = 16384\n")
                      .arg(dir.path(), aet)
                      .arg(port)
                      .arg(filmSizes)
                      .toUtf8());
        // Closing flushes the text to disk before the process starts and reads it.
        cfg.close();
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start("dcmprscp", {"-c", cfg.fileName(), "-p", "TESTPRINTER"});
        // Tries up to 100 times with a pause of 50 ms after each failure. If the printer never
        // comes up the constructor still returns normally, so a test has to check listening()
        // before it prints.
        for (int i = 0; i < 100 && !listening(); ++i)
            QThread::msleep(50);
    }
    ~PrintScp()
    {
        // Waiting after the kill lets the process end before its files go. Members are destroyed
        // in reverse order, so the temporary folder, declared first, is removed last.
        proc.kill();
        proc.waitForFinished(3000);
    }
    bool listening()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        const bool ok = probe.waitForConnected(100);
        probe.abort();
        return ok;
    }
    // The data sets it stored with the SOP class uid.
    std::vector<std::unique_ptr<DcmFileFormat>> stored(const char *sopClass) const
    {
        // Files that do not load are skipped, and an object without a SOP class leaves uid empty
        // and so does not match. The vector owns the files, so data set and pixel pointers taken
        // from them hold only as long as it lives.
        std::vector<std::unique_ptr<DcmFileFormat>> out;
        QDir db(dir.path() + "/database");
        for (const QString &name : db.entryList({"*.dcm"}, QDir::Files)) {
            auto ff = std::make_unique<DcmFileFormat>();
            if (ff->loadFile(db.filePath(name).toLocal8Bit().constData()).bad())
                continue;
            OFString uid;
            ff->getDataset()->findAndGetOFString(DCM_SOPClassUID, uid);
            if (uid == sopClass)
                out.push_back(std::move(ff));
        }
        return out;
    }

    QTemporaryDir dir;
    int port;
    QProcess proc;
};

// Finds a text of a data set anywhere below it (film box attributes sit in sequences).
QString findText(DcmItem *item, const DcmTagKey &tag)
{
    // OFTrue makes the search descend into sequences. The array call returns all values joined by
    // backslashes, which a display format such as STANDARD\1,1 needs. A missing attribute and an
    // empty one both give an empty text.
    OFString v;
    if (item->findAndGetOFStringArray(tag, v, OFTrue).good())
        return QString::fromLatin1(v.c_str());
    return {};
}

class PrintDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>();
        // Settings are global, so they are reset to defaults first and a value changed by an
        // earlier test cannot leak in. Label positions are computed from the font size set here.
        Settings() = ProgramSettings();
        Settings().Language = 1;
        Settings().FontType = "DejaVu Sans";
        Settings().FontSize = 12;
        Settings().LocalAET = "XRAYWS";
        // Boxes are recorded in boxes.shown instead of waiting for a user, which would block the
        // test.
        MessageBoxes::setStandIn(&boxes);
        // The expected birth date text 15.02.1980 depends on this locale. It is the default for
        // the whole process, so TearDown sets it back.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        source = makeSource(300, 200);
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        QLocale::setDefault(QLocale::c());
        folder.reset();
    }

    // A 12-bit image of one grey value (shown dark grey) with the patient and study texts.
    LibImagePtr makeSource(int rows, int columns, int rotation = 0, int flip = 0)
    {
        const QString path = folder->file("source.dcm");
        EXPECT_TRUE(writeTestImage(path, "1.2.3.4.5", rows, columns, 16));
        auto img = std::make_shared<LibImage>();
        img->ReadFile(path);
        PixelBuffer pb;
        pb.width = columns;
        pb.height = rows;
        pb.samplesPerPixel = 1;
        pb.bitsStored = 12;
        pb.grey.assign(size_t(rows) * size_t(columns), 1000);
        // With a window of about 4096 around 2048, the grey 1000 comes out near 62 of 255 and this
        // pixel near 249. Only the pixel and white label text therefore pass the threshold of 200
        // used on the film.
        pb.grey[0] = 4000; // one bright pixel at the top-left corner of the matrix
        img->SetPixels(pb);
        img->setPatientName("Doe^John");
        img->setPatientID("P-17");
        img->setPatientBirthDate("19800215");
        img->AddAttribute(0x0008, 0x0020, "20240102");
        img->AddAttribute(0x0008, 0x0033, "101500");
        // The fractions round in opposite directions: 2047.6 must become 2048 and 4096.4 must
        // become 4096 in the print image and its label. Plain truncation would give 2047 and be
        // noticed.
        img->setWindowCenter(2047.6);
        img->setWindowWidth(4096.4);
        img->setDisplayRotation(rotation);
        img->setDisplayFlip(flip);
        return img;
    }

    // The last three arguments are codes, not sizes: film 2 shows as 14IN x 17IN, bit 2 as 12,
    // magnification 1 as CUBIC. Entry and name list are stored separately, and only listed names
    // appear in the dialog. A failed ASSERT here leaves just this helper, not the calling test.
    void addPrinter(const QString &name, const QString &ip, const QString &port, const QString &aet, int film = 0,
                    int bit = 0, int magnification = 0)
    {
        ASSERT_TRUE(WritePrinterEntry({name, ip, port, aet, qint16(film), qint16(bit), qint16(magnification)}));
        QStringList names = ReadPrinterNames();
        names << name;
        WritePrinterNames(names);
    }

    // Clicks print and waits for the worker's answer; the error number (0 printed).
    qint32 print(PrintDialogForm &f)
    {
        // The spy has to exist before the click, since a printer with bad arguments may be
        // reported while the click is still being handled. A missing signal gives -1 after 60
        // seconds, which no test expects as a result.
        QSignalSpy spy(&f, &PrintDialogForm::printFinished);
        f.cmdPrint->click();
        EXPECT_TRUE(f.isPrinting() || spy.count() == 1);
        if (spy.count() == 0 && !spy.wait(60000))
            return -1;
        return spy.takeFirst().at(0).toInt();
    }

    // Position of a label's anchor on the film.
    static QPointF onFilm(const LibImage &img, const LibLabel &l)
    {
        const QSize size(img.PixelWidth(), img.PixelHeight());
        // The first transform has no target area and is only asked for the size after turning; 300
        // rows by 200 columns become 300 wide and 200 high after a quarter turn. The second uses
        // that size as the film area, so the result is in film pixels.
        const ViewTransform turned(size, img.DisplayRotation(), img.DisplayFlip(), 1.0, QPointF(), QRect());
        const ViewTransform film(size, img.DisplayRotation(), img.DisplayFlip(), 1.0, QPointF(),
                                 QRect(QPoint(0, 0), turned.displayedSize()));
        return film.imageToScreen(QPointF(l.Left, l.Top));
    }

    std::unique_ptr<TempProgramFolder> folder;
    StandInMessageBoxes boxes;
    LibImagePtr source;
};

TEST_F(PrintDialogTest, ThePrinterListFollowsTheNameListAndTheLastChoice)
{
    // An unknown last choice falls back to the first printer, and the printer chosen is written
    // back: names A;B with last choice X select index 0 and store A. An empty list gives index -1
    // and a disabled print button.
    struct Case { QString keyNames, lastUsed; QStringList listed; int chosen; };
    const Case cases[] = {
        {"", "", {}, -1},
        {"One", "", {"One"}, 0},
        {"A;B;C", "B", {"A", "B", "C"}, 1},
        {"A;B", "X", {"A", "B"}, 0},
        {"A;B", "b", {"A", "B"}, 0},     // the last choice compares exactly
        {"A;;B;", "B", {"A", "B"}, 1},   // empty names are no printers
    };
    for (const Case &c : cases) {
        SaveSetting("PaxScan", "Printers", "KeyNames", c.keyNames);
        SaveSetting("PaxScan", "Printers", "LastUsed", c.lastUsed);
        PrintDialogForm f(nullptr, source, "");
        QStringList listed;
        for (int i = 0; i < f.cboPrinter->count(); ++i)
            listed << f.cboPrinter->itemText(i);
        EXPECT_EQ(listed, c.listed) << c.keyNames.toStdString();
        EXPECT_EQ(f.cboPrinter->currentIndex(), c.chosen) << c.keyNames.toStdString();
        EXPECT_EQ(f.cmdPrint->isEnabled(), !c.listed.isEmpty()) << c.keyNames.toStdString();
        // A pure choice list: typing a name's first letter picks nothing.
        const int before = f.cboPrinter->currentIndex();
        QTest::keyClicks(f.cboPrinter, "C");
        EXPECT_EQ(f.cboPrinter->currentIndex(), before);
        if (c.chosen >= 0) {
            EXPECT_EQ(GetSetting("PaxScan", "Printers", "LastUsed"), c.listed[c.chosen]);
        }
    }
    // A key that does not exist must behave like the empty name list in the first case.
    SettingsStore::instance().deleteKey("PaxScan", "Printers", "KeyNames");
    PrintDialogForm none(nullptr, source, "");
    EXPECT_EQ(none.cboPrinter->count(), 0);
    EXPECT_FALSE(none.cmdPrint->isEnabled());
}

TEST_F(PrintDialogTest, ChoosingAPrinterShowsItsEntryAsTexts)
{
    addPrinter("Laser", "10.0.0.5", "104", "LASER", 2, 2, 1);
    addPrinter("Paper", "10.0.0.6", "105", "PAPER", 3, 0, 2);
    addPrinter("Odd", "10.0.0.7", "106", "ODD", 9, 5, 7); // codes without a text
    SaveSetting(kPrinterApplication, "Sparse", "IP", "10.0.0.8");
    // Replaces the list built by addPrinter so that Sparse, which has an address but no other
    // values, is listed as the fourth printer.
    WritePrinterNames({"Laser", "Paper", "Odd", "Sparse"});

    PrintDialogForm f(nullptr, source, "");
    EXPECT_EQ(f.txtIP->text(), "10.0.0.5");
    EXPECT_EQ(f.txtPort->text(), "104");
    EXPECT_EQ(f.txtAET->text(), "LASER");
    EXPECT_EQ(f.txtFilmSize->text(), "14IN x 17IN");
    EXPECT_EQ(f.txtBit->text(), "12");
    EXPECT_EQ(f.txtMagnification->text(), "CUBIC");

    f.cboPrinter->setCurrentIndex(1);
    // The handler is called directly, so the test does not depend on whether setting the index
    // from code counts as a click.
    f.cboPrinter_Click();
    EXPECT_EQ(f.txtFilmSize->text(), "Paper A3/A4");
    EXPECT_EQ(f.txtBit->text(), "8");
    EXPECT_EQ(f.txtMagnification->text(), "LINEAR");
    EXPECT_EQ(GetSetting("PaxScan", "Printers", "LastUsed"), "Paper");

    // Codes without a text leave what the fields showed; the address fields always follow.
    f.cboPrinter->setCurrentIndex(2);
    f.cboPrinter_Click();
    EXPECT_EQ(f.txtIP->text(), "10.0.0.7");
    EXPECT_EQ(f.txtFilmSize->text(), "Paper A3/A4");
    EXPECT_EQ(f.txtBit->text(), "8");
    EXPECT_EQ(f.txtMagnification->text(), "LINEAR");

    // Missing values: empty texts, codes 0.
    f.cboPrinter->setCurrentIndex(3);
    f.cboPrinter_Click();
    EXPECT_EQ(f.txtIP->text(), "10.0.0.8");
    EXPECT_EQ(f.txtPort->text(), "");
    EXPECT_EQ(f.txtFilmSize->text(), "8IN x 10IN");
    EXPECT_EQ(f.txtMagnification->text(), "NONE");
    EXPECT_EQ(GetSetting("PaxScan", "Printers", "LastUsed"), "Sparse");
}

TEST_F(PrintDialogTest, ThePrintImageCarriesThePixelsTheDisplayStateAndTheLabels)
{
    source = makeSource(300, 200, 1, 1);
    PrintDialogForm f(nullptr, source, "Check left knee");
    const LibImagePtr p = f.printImage();
    ASSERT_NE(p, nullptr);
    // The dialog prints from an image of its own. Otherwise the labels and the rounded window
    // would end up in the source image.
    EXPECT_NE(p, source);
    // Height and width are still those of the unturned matrix. Rotation and flip travel beside the
    // pixels and take effect when the film is made.
    EXPECT_EQ(p->PixelHeight(), 300);
    EXPECT_EQ(p->PixelWidth(), 200);
    EXPECT_EQ(p->Pixels()->grey, source->Pixels()->grey);
    EXPECT_EQ(p->DisplayRotation(), 1);
    EXPECT_EQ(p->DisplayFlip(), 1);
    EXPECT_EQ(source->DisplayRotation(), 1);
    EXPECT_EQ(p->WindowCenter(), 2048);
    EXPECT_EQ(p->WindowWidth(), 4096);
    EXPECT_TRUE(p->FitToCell());
    EXPECT_EQ(p->PatientID(), "P-17");

    const int fs = Settings().FontSize;
    struct Case { int tag; QString text; int top; };
    // Lines are two font sizes apart. With size 12 the tops are 17, 41, 65, 113 and 137; the place
    // at 89 stays free between birth date and date.
    const Case cases[] = {
        {PrintDialogForm::TagName, "Doe, John", fs + 0 + 5},
        {PrintDialogForm::TagId, "P-17", fs + 2 * fs + 5},
        {PrintDialogForm::TagDob, "15.02.1980", fs + 4 * fs + 5},
        {PrintDialogForm::TagDateTime, "20240102 / 101500", fs + 8 * fs + 5},
        {PrintDialogForm::TagWl, "W: 4096 / L: 2048", fs + 10 * fs + 5},
    };
    for (const Case &c : cases) {
        const LibLabelPtr l = f.findLabel(c.tag);
        ASSERT_NE(l, nullptr) << c.tag;
        EXPECT_EQ(l->Text, c.text);
        EXPECT_TRUE(l->Visible);
        EXPECT_EQ(l->Colour, 0xFFFFFFu);
        EXPECT_EQ(l->FontName, "DejaVu Sans");
        // The place on the film is the same whatever the rotation and flip of the image.
        const QPointF at = onFilm(*p, *l);
        EXPECT_NEAR(at.x(), 10, 1e-6) << c.tag;
        EXPECT_NEAR(at.y(), c.top, 1e-6) << c.tag;
    }
    // The comment is only there on request.
    EXPECT_EQ(f.findLabel(PrintDialogForm::TagComment), nullptr);
    EXPECT_EQ(p->Labels()->Count(), 5);
}

TEST_F(PrintDialogTest, ABirthDateThatIsNoDateGivesAnEmptyLabel)
{
    // 19801345 has eight digits but month 13, so a check of length alone would let it through. The
    // label must exist even when its text is empty.
    for (const QString &dob : {QString("unknown"), QString("19801345"), QString()}) {
        source->setPatientBirthDate(dob);
        PrintDialogForm f(nullptr, source, "");
        const LibLabelPtr l = f.findLabel(PrintDialogForm::TagDob);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Text, "") << dob.toStdString();
    }
}

TEST_F(PrintDialogTest, TheCheckBoxesAddTheCommentAndHideTheOtherLabels)
{
    source = makeSource(400, 800);
    PrintDialogForm f(nullptr, source, "Check left knee");
    // Kept across the clicks below, because the check boxes change the labels of this same image
    // rather than build a new one.
    const LibImagePtr p = f.printImage();
    f.chkImgCom->click();
    const LibLabelPtr comment = f.findLabel(PrintDialogForm::TagComment);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->Text, "Check left knee");
    // On the right of the film, on the first line.
    const QPointF at = onFilm(*p, *comment);
    EXPECT_GT(at.x(), p->PixelWidth() / 2.0);
    EXPECT_LT(at.x(), p->PixelWidth());
    EXPECT_NEAR(at.y(), Settings().FontSize + 5, 1e-6);

    // The labels start visible, so the first click hides them and the second brings them back. The
    // comment has its own box and must stay visible throughout.
    f.chkPrintLabels->click();
    for (const LibLabelPtr &l : p->Labels()->items())
        EXPECT_EQ(l->Visible, l->Tag == PrintDialogForm::TagComment) << l->Tag;
    f.chkPrintLabels->click();
    for (const LibLabelPtr &l : p->Labels()->items())
        EXPECT_TRUE(l->Visible) << l->Tag;

    f.chkImgCom->click();
    EXPECT_EQ(f.findLabel(PrintDialogForm::TagComment), nullptr);
    EXPECT_EQ(p->Labels()->Count(), 5);

    // An empty comment adds no label.
    PrintDialogForm empty(nullptr, source, "");
    empty.chkImgCom->click();
    EXPECT_EQ(empty.findLabel(PrintDialogForm::TagComment), nullptr);
    EXPECT_EQ(empty.printImage()->Labels()->Count(), 5);
}

TEST_F(PrintDialogTest, FilmSizeAndOrientationAsSent)
{
    struct SizeCase { QString shown, sent; };
    // The spaces around the x are dropped and letters become upper case, but the space in PAPER
    // A3/A4 has to stay, since the printer knows the size by that exact text.
    for (const SizeCase &c : {SizeCase{"8IN x 10IN", "8INX10IN"}, SizeCase{"14IN x 17IN", "14INX17IN"},
                              SizeCase{"Paper A3/A4", "PAPER A3/A4"}, SizeCase{"", ""}})
        EXPECT_EQ(PrintDialogForm::filmSizeToSend(c.shown), c.sent) << c.shown.toStdString();
    const char *orientation[] = {"PORTRAIT", "LANDSCAPE", "PORTRAIT", "LANDSCAPE"};
    // Odd quarter turns give landscape. Only the rotation is passed in, so the shape of the image
    // plays no part.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(PrintDialogForm::filmOrientation(r), orientation[r]);
}

TEST_F(PrintDialogTest, PrintsOneFilmAsShownOnTheChosenPrinter)
{
    PrintScp printer;
    ASSERT_TRUE(printer.listening());
    // Film code 2 and magnification code 1 are what the stored film must show as 14INX17IN and
    // CUBIC.
    addPrinter("Film", "127.0.0.1", QString::number(printer.port), "FILMPRINTER", 2, 1, 1);
    source = makeSource(300, 200, 1);
    PrintDialogForm f(nullptr, source, "");
    ASSERT_EQ(print(f), 0) << (boxes.shown.empty() ? std::string() : boxes.shown[0].text.toStdString());
    EXPECT_TRUE(boxes.shown.empty());
    // Printing also changes the field on screen: the spaces of 14IN x 17IN are gone, while the
    // small x remains. The upper case form appears only in what the printer receives.
    EXPECT_EQ(f.txtFilmSize->text(), "14INx17IN");
    EXPECT_TRUE(f.cmdPrint->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());

    // The printer stores two kinds of object for a film: the Stored Print object describes the
    // film box, and the hardcopy object read further down holds the picture.
    const auto films = printer.stored(UID_RETIRED_StoredPrintStorage);
    ASSERT_EQ(films.size(), 1u);
    DcmDataset *sp = films[0]->getDataset();
    EXPECT_EQ(findText(sp, DCM_FilmOrientation), "LANDSCAPE");
    EXPECT_EQ(findText(sp, DCM_FilmSizeID), "14INX17IN");
    EXPECT_EQ(findText(sp, DCM_MagnificationType), "CUBIC");
    EXPECT_EQ(findText(sp, DCM_ImageDisplayFormat), "STANDARD\\1,1");

    const auto images = printer.stored(UID_RETIRED_HardcopyGrayscaleImageStorage);
    ASSERT_EQ(images.size(), 1u);
    DcmDataset *hg = images[0]->getDataset();
    Uint16 rows = 0, columns = 0, bits = 0;
    hg->findAndGetUint16(DCM_Rows, rows);
    hg->findAndGetUint16(DCM_Columns, columns);
    hg->findAndGetUint16(DCM_BitsStored, bits);
    // Turned a quarter: the film's picture is 300 wide and 200 high.
    EXPECT_EQ(columns, 300);
    EXPECT_EQ(rows, 200);
    EXPECT_EQ(bits, 8);
    const Uint8 *pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(hg->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    // The loops below read 300 by 200 bytes through a bare pointer, so a shorter buffer must stop
    // the test here.
    ASSERT_GE(count, 300ul * 200ul);
    // The labels are burnt in: white text in the band of the name at the top left, and the
    // image's own grey elsewhere.
    int white = 0, other = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const Uint8 v = pixels[size_t(y) * 300 + size_t(x)];
            if (v > 200 && x < 150 && y < Settings().FontSize * 2 + 5 + 20)
                ++white;
            else if (v > 200 && (x > 250 || y > 180))
                ++other;
        }
    EXPECT_GT(white, 10);
    EXPECT_LE(other, 1); // at most the single bright pixel of the matrix
}

TEST_F(PrintDialogTest, ARefusedFilmIsReportedAndTheDialogPrintsOnAnotherPrinter)
{
    PrintScp printer("8INX10IN\\14INX17IN");
    ASSERT_TRUE(printer.listening());
    const QString port = QString::number(printer.port);
    addPrinter("Paper", "127.0.0.1", port, "FILMPRINTER", 3); // a film size this printer does not have
    addPrinter("Film", "127.0.0.1", port, "FILMPRINTER", 0);
    // Nothing was chosen before, so the dialog starts with Paper, the first name and the one whose
    // film size gets refused.
    PrintDialogForm f(nullptr, source, "");
    ASSERT_EQ(f.txtFilmSize->text(), "Paper A3/A4");

    EXPECT_EQ(print(f), LibPrintClient::PrinterRefused);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("#32006: Film box")) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
    QFile log(folder->file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLatin1(log.readAll()).contains("PrintDialogForm cmdPrint_Click"));
    EXPECT_TRUE(f.cmdPrint->isEnabled());
    EXPECT_TRUE(f.cmdClose->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_TRUE(printer.stored(UID_RETIRED_StoredPrintStorage).empty());

    // The same dialog goes on to the second printer, which shows that a refusal leaves it able to
    // print. The box count staying at 1 shows that the second film raised no new message.
    f.cboPrinter->setCurrentIndex(1);
    f.cboPrinter_Click();
    EXPECT_EQ(print(f), 0);
    EXPECT_EQ(boxes.shown.size(), 1u);
    const auto films = printer.stored(UID_RETIRED_StoredPrintStorage);
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(findText(films[0]->getDataset(), DCM_FilmSizeID), "8INX10IN");
    EXPECT_EQ(findText(films[0]->getDataset(), DCM_FilmOrientation), "PORTRAIT");
}

TEST_F(PrintDialogTest, MissingOrUnreachablePrintersGiveAClearError)
{
    // A peer that takes the connection and closes it at once.
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&closer, &QTcpServer::newConnection, [&closer] {
        // This runs in the test's own event loop, which the wait inside print() keeps turning. The
        // loop takes every pending connection, and deleteLater puts off deleting each socket until
        // control is back in the event loop.
        while (QTcpSocket *s = closer.nextPendingConnection()) {
            s->abort();
            s->deleteLater();
        }
    });
    // A storage server is no printer; one that refuses every association is none either.
    const StoreScp store, refusing({"--refuse"});
    const int storePort = store.port, refusingPort = refusing.port;
    struct Case { QString ip, port, aet; qint32 number; };
    // 32001 stands for unusable arguments, such as port 70000 above the limit of 65535, 32003 for
    // a connection that fails or is dropped, 32004 for a refused association and 32005 for a peer
    // that accepts associations but offers no printing.
    const Case cases[] = {
        {"127.0.0.1", QString::number(refusingPort), "FILMPRINTER", 32004},
        {"127.0.0.1", QString::number(storePort), "FILMPRINTER", 32005},
        {"127.0.0.1", "", "FILMPRINTER", 32001},
        {"127.0.0.1", "70000", "FILMPRINTER", 32001},
        {"", "104", "FILMPRINTER", 32001},
        {"127.0.0.1", QString::number(freePort()), "FILMPRINTER", 32003},
        {"127.0.0.1", QString::number(closer.serverPort()), "FILMPRINTER", 32003},
    };
    for (const Case &c : cases) {
        SaveSetting(kPrinterApplication, "P", "IP", c.ip);
        SaveSetting(kPrinterApplication, "P", "Port", c.port);
        SaveSetting(kPrinterApplication, "P", "AET", c.aet);
        WritePrinterNames({"P"});
        boxes.shown.clear();
        // Built anew for each case, because the entry P is rewritten under the same name and has
        // to be read again.
        PrintDialogForm f(nullptr, source, "");
        EXPECT_EQ(print(f), c.number) << c.port.toStdString();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(boxes.shown[0].text.startsWith("#" + QString::number(c.number) + ": ")) << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(f.cmdPrint->isEnabled());
        EXPECT_FALSE(QApplication::overrideCursor());
    }
}

TEST_F(PrintDialogTest, ThePrintCommandOpensTheDialogOnlyWithAnImageShown)
{
    Services() = SubsystemServices();
    RegisterViewerStateServices(Services());
    MainForm form;
    form.Timer1->stop();
    ViewerTools::SetViewer(form.DV[0]);
    int opened = 0;
    // The dialog is modal and keeps mnuPrint_Click from returning, so it can only be closed from a
    // timer. Without a print dialog on top the call does nothing and counts nothing.
    auto closeDialog = [&opened] {
        if (auto *d = qobject_cast<PrintDialogForm *>(QApplication::activeModalWidget())) {
            ++opened;
            d->cmdClose->click();
        }
    };
    // A guard for the case without an image: if a dialog did open, it would be closed and counted,
    // and the test would fail instead of hanging.
    QTimer::singleShot(200, closeDialog);
    mnuPrint_Click(form);
    EXPECT_EQ(opened, 0);

    form.DV[0]->ViewerImages().Add(source);
    form.txtImageComment->setText("Comment");
    // Repeats every 50 ms because the time the dialog needs to appear is not known; early ticks
    // find no dialog and have no effect.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, closeDialog);
    timer.start(50);
    mnuPrint_Click(form);
    timer.stop();
    EXPECT_EQ(opened, 1);
    // The current viewer and the services are global while form is local, so they are cleared
    // before form is destroyed.
    form.DV[0]->ViewerImages().RemoveAll();
    Viewer().reset();
    Services() = SubsystemServices();
}

TEST_F(PrintDialogTest, AColourImageGoesOnTheGreyFilmByItsLuminance)
{
    PrintScp printer;
    ASSERT_TRUE(printer.listening());
    addPrinter("Film", "127.0.0.1", QString::number(printer.port), "FILMPRINTER");
    PixelBuffer pb;
    pb.width = 64;
    pb.height = 48;
    pb.samplesPerPixel = 3;
    pb.bitsStored = 8;
    pb.rgb.resize(size_t(pb.width) * size_t(pb.height) * 3);
    for (size_t i = 0; i < pb.rgb.size(); i += 3) {
        pb.rgb[i] = 200; // a reddish brown
        pb.rgb[i + 1] = 100;
        pb.rgb[i + 2] = 50;
    }
    source->SetPixels(pb);
    // The window set by makeSource fits 12-bit values and would turn these 8-bit ones nearly
    // black. Centre 127.5 with width 256 spans 0 to 255 and leaves the greys almost unchanged.
    source->setWindowCenter(127.5);
    source->setWindowWidth(256);
    PrintDialogForm f(nullptr, source, "");
    f.chkPrintLabels->click(); // the film shows the picture alone
    ASSERT_EQ(print(f), 0) << (boxes.shown.empty() ? std::string() : boxes.shown[0].text.toStdString());
    const auto images = printer.stored(UID_RETIRED_HardcopyGrayscaleImageStorage);
    ASSERT_EQ(images.size(), 1u);
    const Uint8 *pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(images[0]->getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    // For 200, 100, 50 the weights below give 59.8 + 58.7 + 5.7 = 124.2, and the tolerance of 3
    // around 125 leaves room for rounding. A step of 97 over rows of 64 pixels makes the samples
    // fall in different columns.
    ASSERT_GE(count, 64ul * 48ul);
    // 0.299 R + 0.587 G + 0.114 B
    for (unsigned long i = 0; i < 64ul * 48ul; i += 97)
        EXPECT_NEAR(pixels[i], 125, 3) << i;
}

} // namespace
