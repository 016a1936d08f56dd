/*
 * Connects the application core to the acquisition code by filling two tables of callbacks, the
 * core's SubsystemServices and the shared ImportServices. The main window's events and the import
 * code then reach the watcher, panel, image creator and study strip through these entries. Most
 * entries look up their target at the moment of the call, so registration can come before those
 * objects exist, and a missing one turns the call into a no-op or a neutral result.
 */
#include "acquisitionservices.h"
#include "core/appstate.h"
#include "core/mainwindow.h"
#include "core/subsystemservices.h"
#include "currentstudy.h"
#include "database/databasetexts.h"
#include "database/messageboxes.h"
#include "database/previewfile.h"
#include "database/studystrip.h"
#include "dicomhelpers.h"
#include "dicomimagecreator.h"
#include "imagefileopener.h"
#include "importjournal.h"
#include "importservices.h"
#include "offsetform.h"
#include "panelcontrols.h"
#include "varianlan.h"
#include <QApplication>
#include <QTimer>
#include "scanwatcher.h"

namespace {

// The image creator the main window holds, reading the current study.
DicomImageCreator *mainImageCreator()
{
    MainWindow *form = MainWindow::instance();
    if (!form || !form->ImageCreator)
        return nullptr;
    DicomImageCreator *creator = form->ImageCreator;
    if (!creator->CurrentStudyValues)
        creator->CurrentStudyValues = [] {
            return DicomImageCreator::StudyValues{CurrentStudy().StudyDate, CurrentStudy().StudyTime};
        };
    return creator;
}

} // namespace

void RegisterAcquisitionServices(SubsystemServices &services)
{
    services.Timer1_Timer = [](MainWindow &form) { ScanWatcher::of(form).Timer1_Timer(); };
    services.FinishPendingImports = [](MainWindow &form) {
        // Receives the names of frames that were set aside; an empty list means there is nothing
        // to tell the user.
        QStringList keptAside;
        ImportJournal::FinishPendingImports(&keptAside);
        if (keptAside.isEmpty())
            return;
        // Told once the start-up is through (no window may open in the middle of it).
        const QString text =
            DbComponentText(QStringLiteral("msgFramesKeptAside"),
                            QStringLiteral("Images of the previous run whose patient is not known were not imported; "
                                           "they are kept in scans/failed: %1"))
                .replace(QStringLiteral("%1"), keptAside.join(QStringLiteral(", ")));
        // Once no other window of the start (the offset calibration) waits for the user.
        auto *later = new QTimer(&form);
        later->setSingleShot(true);
        QObject::connect(later, &QTimer::timeout, &form, [later, owner = &form, text] {
            // While a modal window is open or the main window is hidden, the single-shot timer is
            // started again and looks once more after 500 ms.
            if (QApplication::activeModalWidget() || !owner->isVisible()) {
                later->start(500);
                return;
            }
            // Deferred deletion, because this code is being run by the timer's own signal.
            later->deleteLater();
            MsgBox(owner, text, MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, AppState().AppTitle);
        });
        later->start(0);
    };
    services.mnuFileOpen_Click = [](MainWindow &form) { ImageFileOpener::mnuFileOpen_Click(form); };
    services.RegTifLibrary = [](MainWindow &) { return RegTifLibrary(); };

    // The panel: mode menu, texts, link.
    services.LoadVarianModeSelectMenu = [](MainWindow &form) {
        if (PanelControls *panel = PanelControls::of(form))
            panel->LoadVarianModeSelectMenu();
    };
    services.InitVarianLanTexts = [] { InitVarianLanTexts(); };
    services.LoadOffsetForm = [] { OffsetForm::LoadHidden(); };
    services.InitPanel4030R = [](MainWindow &form) {
        if (PanelControls *panel = PanelControls::of(form))
            panel->InitPanel4030R();
    };
    services.InitPanel4030E = [](MainWindow &form) {
        if (PanelControls *panel = PanelControls::of(form))
            panel->InitPanel4030E();
    };
    services.ClosePanelLink = [](MainWindow &form) {
        if (PanelControls *panel = PanelControls::of(form))
            panel->ClosePanelLink();
    };

    ImportServices &imports = Imports();
    imports.CreateDicomImage = [](const QString &path, qint16 imageNumber, qint16 seriesNumber, const QString &studyUID,
                                  const QString &seriesUID, const QString &seriesDate, const QString &seriesTime) -> LibImagePtr {
        DicomImageCreator *creator = mainImageCreator();
        if (!creator)
            return nullptr;
        return creator->CreateDicomImage(path, imageNumber, seriesNumber, studyUID, seriesUID, seriesDate, seriesTime);
    };
    imports.WritePreview = [](const QString &storedPath, const LibImagePtr &image) {
        // The strip's preview, as it would write it when adding the image.
        if (image && StudyStrip::current())
            ExportFile(*image, PreviewPathFor(storedPath));
    };
    imports.CreateThumbnailImage = [](const QString &storedPath, const LibImagePtr &image) {
        if (StudyStrip *strip = StudyStrip::current())
            strip->CreateThumbnailImage(storedPath, image);
    };
    // Reports the enhancement level of the creator's last preset, so it is meaningful after an
    // image has been created; without a creator it is 0, no enhancement.
    imports.PresetAutoFilter = [] {
        DicomImageCreator *creator = mainImageCreator();
        return creator ? int(creator->LastPreset.AutoFilter) : 0;
    };
}
