// The frame of the main window (placement, general toolbar, help, about box) and the shut-down.
#include "mainform.h"
#include "aboutform.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/exportfolder.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "database/messageboxes.h"
#include "database/storedimages.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "viewer/imageinfocontrols.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

QString twipsText(int pixels)
{
    return QString::number(double(float(PixelsToTwips(pixels))));
}

} // namespace

// ---- placement ---------------------------------------------------------------------------------

QRect MainForm::LastNormalGeometry() const
{
    const Qt::WindowStates state = windowState();
    if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return geometry();
    if (state & Qt::WindowMinimized) {
        // Minimised from the normal state the window keeps its normal geometry; from the
        // maximized state Qt keeps the normal one apart.
        if (m_lastNormalGeometry.isValid())
            return m_lastNormalGeometry;
    }
    const QRect normal = normalGeometry();
    return normal.isValid() ? normal : (m_lastNormalGeometry.isValid() ? m_lastNormalGeometry : geometry());
}

void MainForm::placementChanged()
{
    if (MainFormLoading || isMinimized() || !isVisible())
        return;
    if (!isMaximized() && !isFullScreen())
        m_lastNormalGeometry = geometry();
    m_placementTimer->start();
}

void MainForm::storePlacement()
{
    m_placementTimer->stop();
    if (MainFormLoading || isMinimized() || !isVisible())
        return;
    if (isMaximized() || isFullScreen()) {
        SaveSetting("PaxScan", "GUI", "Maximized", "1");
        return;
    }
    const QRect r = geometry();
    m_lastNormalGeometry = r;
    SettingsStore::Batch batch; // one write for the five values
    SaveSetting("PaxScan", "GUI", "Maximized", "0");
    SaveSetting("PaxScan", "GUI", "WinLeft", twipsText(r.x()));
    SaveSetting("PaxScan", "GUI", "WinTop", twipsText(r.y()));
    SaveSetting("PaxScan", "GUI", "WinWidth", twipsText(r.width()));
    SaveSetting("PaxScan", "GUI", "WinHeight", twipsText(r.height()));
}

void MainForm::storeLeftTop()
{
    // A placement still waiting for the window to settle is stored now.
    if (m_placementTimer->isActive())
        storePlacement();
    const QRect r = LastNormalGeometry();
    SettingsStore::Batch batch;
    SaveSetting("PaxScan", "GUI", "WinLeft", twipsText(r.x()));
    SaveSetting("PaxScan", "GUI", "WinTop", twipsText(r.y()));
}

void MainForm::Form_Resize()
{
    if (MainFormLoading || isMinimized())
        return;
    placementChanged();
}

void MainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void MainForm::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    placementChanged();
}

void MainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

// ---- general toolbar, help, about --------------------------------------------------------------

void MainForm::tbGeneral_ButtonClick(QAction *button)
{
    if (!button)
        return;
    const QString key = button->property("key").toString();
    if (key == QLatin1String("open")) {
        mnuFileOpen_Click();
    } else if (key == QLatin1String("worklist")) {
        mnuWorklist_Click();
    } else if (key == QLatin1String("exit")) {
        mnuExit_Click();
    }
}

void MainForm::mnuWorklist_Click()
{
    const ProgramSettings &s = Settings();
    const bool nodeComplete = !s.WorklistRemoteIP.isEmpty() && !s.WorklistRemoteAET.isEmpty()
                              && !s.WorklistRemotePort.isEmpty();
    if (nodeComplete || s.LocalGDTWorklist != 0) {
        if (Services().ShowWorklistForm)
            Services().ShowWorklistForm(*this);
    } else {
        MsgBox(this, Messages()[5], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, AppState().AppTitle);
    }
}

void MainForm::mnuFileOpen_Click()
{
    if (Services().mnuFileOpen_Click)
        Services().mnuFileOpen_Click(*this);
}

void MainForm::mnuHelp_Click()
{
    const QString program = ProgramFolder::file("help.exe");
    const QString title = AppState().AppTitle;
    if (!QFileInfo(program).isFile()) {
        MsgBox(this, QStringLiteral("The help is not installed: the help program \"%1\" was not found.").arg(program),
               MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, title);
        return;
    }
    QString helpText;
    try {
        OpenLanguageDatabase();
        helpText = GetComponentText(QStringLiteral("mnuHelp"));
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), QStringLiteral("MainForm mnuHelp_Click"));
    }
    CloseLanguageDatabase();

    // The program's title without the version (and so without any patient the caption carries).
    const QString caption = windowTitle();
    const int cut = caption.indexOf(QLatin1String("Version"));
    const QString topic = (cut >= 0 ? caption.left(cut) : title + QLatin1Char(' ')) + helpText;
    if (StartProgram(program, {topic}, ProgramFolder::path()) == 0)
        MsgBox(this, QStringLiteral("The help program \"%1\" could not be started.").arg(program),
               MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, title);
}

void MainForm::mnuInfoAbout_Click()
{
    AboutForm about(this);
    about.exec();
}

// ---- shut-down ---------------------------------------------------------------------------------

void MainForm::Form_QueryUnload(qint16 &cancel, qint16 unloadMode)
{
    Q_UNUSED(cancel);
    storeLeftTop();
    if (PanelState().PanelLinkOpen && Services().ClosePanelLink)
        Services().ClosePanelLink(*this);
    PanelState().PanelLinkOpen = false;
    if (unloadMode == 0)
        mnuExit_Click();
}

// The close box (a close from the window system) runs the shut-down; a close from the program
// only the query.
void MainForm::closeEvent(QCloseEvent *event)
{
    qint16 cancel = 0;
    Form_QueryUnload(cancel, event->spontaneous() && !m_exiting ? 0 : 1);
    event->accept();
}

// The display state of the image on show goes into its stored file through a working copy in Export.
void MainForm::saveDisplayedImage()
{
    if (!DV[0] || DV[0]->ViewerImages().ItemCount() < 1)
        return;
    ApplicationState &app = AppState();
    if (ImageInfo)
        app.PendingMoveSource = ImageInfo->SaveCurrentImage(ProgramFolder::file("Export"));
    if (!app.PendingMoveSource.isEmpty() && !app.PendingMoveTarget.isEmpty())
        MoveFile(app.PendingMoveSource, app.PendingMoveTarget);
}

void MainForm::SaveStateAtSessionEnd(bool closing)
{
    if (m_exiting)
        return;
    storeLeftTop();
    saveDisplayedImage();
    if (closing) {
        if (PanelState().PanelLinkOpen && Services().ClosePanelLink)
            Services().ClosePanelLink(*this);
        PanelState().PanelLinkOpen = false;
    }
}

// Every window of the program, the main window last (its query closes the panel link).
void MainForm::unloadWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w != this && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop)
            windows.append(w);
    }
    for (const QPointer<QWidget> &w : windows)
        if (w)
            w->close();
    close();
}

void MainForm::EndOnSignal(int signalNumber)
{
    if (m_exiting)
        return; // the shut-down is under way
    LogError(0, QStringLiteral("Signal %1 received: the program ends through its normal shut-down").arg(signalNumber),
             QStringLiteral("MainForm EndOnSignal"));
    m_unattendedExit = true;
    mnuExit_Click();
}

void MainForm::mnuExit_Click()
{
    if (m_exiting)
        return;
    m_exiting = true;
    ApplicationState &app = AppState();
    ProgramSettings &s = Settings();
    SubsystemServices &services = Services();

    // 1-2: nothing comes in any more.
    if (app.ReceiverListening && services.StopStorageServer)
        services.StopStorageServer(*this, s.ReceivingPort);
    Timer1->stop();

    // 3
    if (s.SecDisp == 1 && services.CloseSecondaryForm)
        services.CloseSecondaryForm(*this);

    // 4-5
    saveDisplayedImage();
    if (Strip)
        Strip->clearStudy();

    // 6, 8: images named by their UID go back into the image store when it has no file of that
    // name (unless the image was deleted); everything else of Export is temporary and is deleted,
    // never stored. An image that could not be moved stays, and so does a working copy whose
    // move back failed: the next start puts it back.
    const QString exportDir = ProgramFolder::file("Export");
    const QStringList kept = ExportFolder::ReturnStrayImages(exportDir, s.ImageStorageDir, StoredImages::hasRow);
    ExportFolder::EmptyFolder(exportDir, kept);

    // 9: the clean-up of old images, offered or automatic (not when a signal ends the program:
    // nobody may be there, and the end of a session does not wait for a clean-up).
    if (m_unattendedExit) {
    } else if (s.RequestAutoDelete == 1) {
        if (services.ShowCleanRequestForm)
            services.ShowCleanRequestForm(*this);
    } else if (s.AutoDelete == 1) {
        if (services.RunAutomaticCleanUp)
            services.RunAutomaticCleanUp(*this);
    }

    // 10-11: every event loop of the application ends, nested ones included.
    unloadWindows();
    QCoreApplication::exit(0);
}
