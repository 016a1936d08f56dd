// screenshot: starts the workstation as the program does, takes a patient, lays a generated test
// image into the scan directory and, once the viewer shows it, saves a picture of the main window.
//   screenshot <out.png> [histogram.png]
// The program folder and settings come from the environment as for the program itself
// (XRAY_PROGRAM_DIR, XRAY_SETTINGS_DIR); scripts/screenshot.sh prepares both.
#include "core/language.h"
#include "app/mainform.h"
#include "app/splashform.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/patientrows.h"
#include "platform/dicomviewer.h"
#include "platform/programfolder.h"
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QTabWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <cstdio>

namespace {

// A test phantom: a soft body, a bone-like shape, a step wedge and a line-pair group.
QImage phantom()
{
    QImage img(1200, 1500, QImage::Format_Grayscale8);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient body(QPointF(600, 760), 640);
    body.setColorAt(0, QColor(120, 120, 120));
    body.setColorAt(0.8, QColor(70, 70, 70));
    body.setColorAt(1, QColor(15, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(QRectF(170, 120, 860, 1280));
    QPainterPath bone;
    bone.addRoundedRect(QRectF(520, 260, 160, 980), 70, 70);
    bone.addEllipse(QRectF(450, 180, 300, 200));
    bone.addEllipse(QRectF(450, 1140, 300, 200));
    QLinearGradient cortex(520, 0, 680, 0);
    cortex.setColorAt(0, QColor(235, 235, 235));
    cortex.setColorAt(0.5, QColor(185, 185, 185));
    cortex.setColorAt(1, QColor(235, 235, 235));
    p.setBrush(cortex);
    bone.setFillRule(Qt::WindingFill);
    p.drawPath(bone);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(QColor(30 + i * 28, 30 + i * 28, 30 + i * 28));
        p.drawRect(QRectF(60, 200 + i * 70, 70, 70));
    }
    p.setBrush(QColor(230, 230, 230));
    for (int i = 0; i < 6; ++i) {
        const double w = 12 - i * 1.6;
        for (int k = 0; k < 4; ++k)
            p.drawRect(QRectF(900 + k * 2 * w, 1180 + i * 45, w, 30));
    }
    p.end();
    return img;
}

int g_step = 0;
int g_dialogStep = 0; // the options dialog's page to take next, plus one; 0 none
bool g_done = false;

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot <out.png> [histogram.png]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString histoOut = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    RegisterServices();
    ApplyLanguageLocale(ReadLanguageSetting());
    int exitCode = 0;
    if (!Main(&exitCode))
        return exitCode;

    QElapsedTimer clock;
    clock.start();
    auto *tick = new QTimer(&app);
    tick->setInterval(200);
    QObject::connect(tick, &QTimer::timeout, &app, [&] {
        if (clock.elapsed() > 60000) {
            std::fprintf(stderr, "screenshot: the image did not show within a minute\n");
            QApplication::exit(1);
        }
        // SCREENSHOT_DIALOGS=<folder>: after the main window, pictures of the options dialog's
        // pages and of the access-code box (empty and after a wrong code) go into that folder.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && g_dialogStep > 0) {
            const QString dir = qEnvironmentVariable("SCREENSHOT_DIALOGS");
            if (modal->objectName() == QLatin1String("OptionForm")) {
                auto *tabs = modal->findChild<QTabWidget *>("SSTabOptions");
                const int page = g_dialogStep - 1;
                if (tabs && page < 7) {
                    tabs->setCurrentIndex(page);
                    QTimer::singleShot(100, modal, [modal, dir, page] {
                        modal->grab().save(dir + QStringLiteral("/options-%1.png").arg(page));
                    });
                    ++g_dialogStep;
                } else if (tabs && page == 7) {
                    ++g_dialogStep;
                    // Asks for the access code in a loop of its own: started outside this tick.
                    QTimer::singleShot(0, tabs, [tabs] { tabs->setCurrentIndex(7); });
                } else {
                    qobject_cast<QDialog *>(modal)->reject();
                    g_dialogStep = 0;
                    g_done = true;
                }
                return;
            }
            if (modal->objectName() == QLatin1String("AccessForm")) {
                modal->grab().save(dir + QStringLiteral("/access-empty.png"));
                if (auto *edit = modal->findChild<QLineEdit *>("txtPassword"))
                    edit->setText(QStringLiteral("wrong"));
                if (auto *ok = modal->findChild<QPushButton *>("cmdOK"))
                    ok->click();
                modal->grab().save(dir + QStringLiteral("/access-wrong.png"));
                qobject_cast<QDialog *>(modal)->reject();
                return;
            }
        }
        // Dialogs of the start (offset calibration and the like) are closed unanswered.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto *d = qobject_cast<QDialog *>(modal))
                d->reject();
            else
                modal->close();
            return;
        }
        MainForm *form = MainForm::instance();
        if (!form || !form->isVisible() || form->MainFormLoading)
            return;
        if (g_step == 0) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w != form && w->isVisible() && w->objectName() != QLatin1String("HistoForm"))
                    w->close();
            PatientRows &rows = PatientFields();
            rows.setText(PatientRows::LastName, QStringLiteral("Lindqvist"));
            rows.setText(PatientRows::PatientID, QStringLiteral("110"));
            rows.setText(PatientRows::FirstName, QStringLiteral("Bella"));
            rows.setText(PatientRows::Birthdate, QLocale().toString(QDate(2019, 4, 12), QLocale::ShortFormat));
            rows.setText(PatientRows::Sex, QStringLiteral("F"));
            form->SetXRayButtonImage(QStringLiteral("xray"));
            const QString scans = ProgramFolder::file(QStringLiteral("scans"));
            QDir().mkpath(scans);
            const QString part = scans + QStringLiteral("/.phantom.jpg.part");
            if (!phantom().save(part, "JPG", 92) || !QFile::rename(part, scans + QStringLiteral("/phantom.jpg"))) {
                std::fprintf(stderr, "screenshot: the test image could not be written\n");
                QApplication::exit(1);
            }
            g_step = 1;
            return;
        }
        if (g_step == 1) {
            if (form->DV[0] && form->DV[0]->ViewerCurrentImage())
                g_step = 2;
            return;
        }
        if (g_step < 8) { // let the window settle for a moment
            ++g_step;
            return;
        }
        form->activateWindow();
        // SCREENSHOT_TAB shows another page of the side panel (1 search, 2 patient data).
        if (qEnvironmentVariableIsSet("SCREENSHOT_TAB") && g_step == 8) {
            form->SSTab1->setCurrentIndex(qEnvironmentVariableIntValue("SCREENSHOT_TAB"));
            ++g_step;
            return;
        }
        form->grab().save(out);
        if (!histoOut.isEmpty()) {
            QWidget *histo = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("HistoForm") && w->isVisible())
                    histo = w;
            if (!histo && g_step <= 9) {
                if (form->DV[0])
                    emit form->DV[0]->ShowHistogram();
                g_step = 10;
                return;
            }
            if (histo)
                histo->grab().save(histoOut);
        }
        if (qEnvironmentVariableIsSet("SCREENSHOT_DIALOGS") && !g_done) {
            if (g_dialogStep == 0) {
                g_dialogStep = 1;
                QTimer::singleShot(0, form, [form] { form->mnuOptions->trigger(); });
            }
            return;
        }
        std::printf("saved %s\n", qPrintable(out));
        std::fflush(stdout);
        tick->stop();
        // SCREENSHOT_HOLD_MS keeps the program running a while longer, for a look at the screen.
        QTimer::singleShot(qEnvironmentVariableIntValue("SCREENSHOT_HOLD_MS"), &app, [] { QApplication::exit(0); });
    });
    tick->start();
    return app.exec();
}
