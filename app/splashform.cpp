/*
 * Carries the start-up from the language texts to the main window. Main loads the texts and
 * creates the splash, whose Form_Load starts the timer, puts the layout into the shared AppState()
 * and claims the single instance. The first timer tick then builds the main window and disposes of
 * the splash. That tick needs a running event loop, so the caller of Main has to enter it after a
 * true result.
 */
#include "splashform.h"
#include "core/appstate.h"
#include "core/language.h"
#include "mainform.h"
#include "core/settings.h"
#include "singleinstance.h"
#include "core/subsystemservices.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
const char *kSupplier = "Tavorin Medical Imaging";
}

QString DefaultCopyright()
{
    return QStringLiteral("Copyright (c) %1 %2").arg(QDate::currentDate().year()).arg(QString::fromLatin1(kSupplier));
}

void ReadSplashLayout()
{
    ApplicationState &app = AppState();
    const QString ini = ProgramFolder::file("Forms/Splash.ini");
    app.AppTitle = GetIniString("Layout", "AppTitle", "Tavorin", ini, 256);
    app.VersionText = BuildVersionText();
    const QString defaultIcon = ProgramFolder::file("vqr.ico");
    app.Icon = GetIniString("Layout", "Icon", defaultIcon, ini, 256);
    app.Copyright = GetIniString("Layout", "Copyright", DefaultCopyright(), ini, 256);
    app.Logo = GetIniString("Layout", "Logo", "", ini, 256);
    // Set first, so that the field holds a defined value even if the conversion writes nothing.
    app.FitImage = 0;
    ConvertToInt16(GetIniString("Layout", "FitImage", "0", ini, 256), app.FitImage);
    if (!app.Icon.isEmpty())
        app.Icon = ProgramFolder::mapWindowsPath(app.Icon);
    if (!app.Logo.isEmpty())
        app.Logo = ProgramFolder::mapWindowsPath(app.Logo);
    // Tests the mapped path, so it has to follow the mapping. An empty Icon fails the test too and
    // gets the default; a Logo that does not exist is kept here and skipped by Form_Load.
    if (!QFileInfo(app.Icon).isFile())
        app.Icon = defaultIcon;
}

SplashForm::SplashForm(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName("SplashForm");
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 24, 24, 24);
    // The two picture labels stay hidden until Form_Load finds their files.
    Image2 = new QLabel(this);
    Image2->hide();
    Image1 = new QLabel(this);
    Image1->hide();
    v->addWidget(Image2);
    for (int i = 0; i < 2; ++i) {
        lblProduct[i] = new QLabel(this);
        lblProduct[i]->setObjectName("lblProduct");
        // Texts from Splash.ini are shown literally, even if they look like markup.
        lblProduct[i]->setTextFormat(Qt::PlainText);
    }
    QFont big = lblProduct[0]->font();
    big.setPointSize(24);
    big.setBold(true);
    lblProduct[0]->setFont(big);
    lblProduct[1]->hide(); // the shadow of the product text
    v->addWidget(lblProduct[0]);
    v->addWidget(Image1);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName("lblVersion");
    lblVersion->setTextFormat(Qt::PlainText);
    lblCopyright = new QLabel(this);
    lblCopyright->setObjectName("lblCopyright");
    lblCopyright->setTextFormat(Qt::PlainText);
    v->addWidget(lblVersion);
    v->addWidget(lblCopyright);
    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &SplashForm::Timer1_Timer);
}

bool SplashForm::Form_Load()
{
    // Started before the load, so loading counts towards the wait: a load of 300 ms leaves about
    // 1700 ms.
    Timer1->start();
    ReadSplashLayout();
    const ApplicationState &app = AppState();
    QGuiApplication::setApplicationDisplayName(app.AppTitle + " " + app.VersionText);

    // One instance per program folder; a later start brings the running window to the front.
    auto *instance = new SingleInstance(ProgramFolder::path(), qApp);
    // The instance belongs to qApp because its lock must outlast the splash. On failure the timer
    // has to stop, or a tick could still build a main window.
    if (!instance->claim()) {
        delete instance;
        Timer1->stop();
        return false;
    }
    // The context is qApp, not the splash, which is gone once the main window is up. A request
    // that arrives before there is a MainForm does nothing.
    connect(instance, &SingleInstance::activationRequested, qApp, [] {
        if (MainForm *form = MainForm::instance()) {
            // Only for a minimised window, since showNormal() would also end a maximised state.
            if (form->isMinimized())
                form->showNormal();
            form->show();
            form->raise();
            form->activateWindow();
        }
    });

    setWindowTitle(app.AppTitle);
    lblProduct[0]->setText(app.AppTitle);
    lblProduct[1]->setText(app.AppTitle);
    lblCopyright->setText(app.Copyright);
    lblVersion->setText(app.VersionText);
    if (!app.Logo.isEmpty() && QFileInfo(app.Logo).isFile()) {
        Image1->setScaledContents(app.FitImage != 0);
        Image1->setPixmap(QPixmap(app.Logo));
        Image1->show();
    }
    setWindowIcon(QIcon(app.Icon));
    const QString picture = ProgramFolder::file("splash.bmp");
    if (QFileInfo(picture).isFile()) {
        Image2->setScaledContents(true);
        Image2->setPixmap(QPixmap(picture));
        Image2->show();
    }
    // The size must be final before centring. On a free area of 1920 x 1040 at the origin, a
    // splash of 400 x 300 moves to (959 - 199, 519 - 149) = (760, 370).
    adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return true;
}

void SplashForm::Timer1_Timer()
{
    setCursor(Qt::WaitCursor);
    // The timer repeats, so it is stopped before the loading: an event loop run in there could
    // otherwise start a second main window.
    Timer1->stop();
    if (Services().LoadOffsetForm)
        Services().LoadOffsetForm();
    auto *form = new MainForm;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Form_Load();
    if (Services().LoadOptionForm)
        Services().LoadOptionForm(*form);
    if (!form->isVisible())
        form->show();
    unsetCursor();
    close();
    // Deletion waits for the event loop, so this slot still ends on a living object.
    deleteLater();
}

bool Main(int *exitCode)
{
    if (exitCode)
        *exitCode = 0;
    Settings().Language = ReadLanguageSetting();
    if (!LoadLanguageTextsAtStart(nullptr)) {
        if (exitCode)
            *exitCode = 1;
        return false;
    }
    // atan(1) is a quarter of pi.
    AppState().PI = 4.0 * std::atan(1.0);
    auto *splash = new SplashForm;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    if (!splash->Form_Load()) {
        delete splash;
        return false;
    }
    splash->show();
    return true;
}
