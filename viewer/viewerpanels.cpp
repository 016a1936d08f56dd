/*
 * Wires the strip, the import and the panel windows to the main viewer by filling callback slots
 * and connecting signals; it holds no state of its own. AttachViewerPanels starts the work and
 * lets ConnectStripToViewer join the strip when the form has one. The callbacks run later, when a
 * widget may already be destroyed, so those that need one hold it through a QPointer and then do
 * nothing or return an empty value.
 */
#include "viewerpanels.h"
#include "acquisition/importservices.h"
#include "core/mainwindow.h"
#include "core/utilities.h"
#include "database/previewfile.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "viewer/histoform.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/presetsform.h"
#include "viewer/secondaryform.h"
#include "viewer/touchpanel.h"
#include "viewer/viewertools.h"
#include <QPointer>
#include <QPushButton>

void ConnectStripToViewer(ThumbnailStrip &strip, ImageInfoControls *info)
{
    ViewerTools::ConnectStrip(strip);
    QPointer<ImageInfoControls> i(info);
    strip.hooks.SaveCurrentImage = [i](const QString &folder) { return i ? i->SaveCurrentImage(folder) : QString(); };
    strip.hooks.ShowImageInfo = [i] {
        if (i)
            i->ShowImageInfo();
    };
    // The displayed image's preview is the strip's, written the same way.
    if (info)
        info->ExportFile = [](LibImage &image, const QString &path) { ExportFile(image, path); };

    // The import hands its images to this strip.
    ImportServices &imports = Imports();
    // QPointer turns null when the strip is destroyed, so a later import call finds s empty
    // instead of dangling.
    QPointer<ThumbnailStrip> s(&strip);
    imports.AddDicomStripEntry = [s](const QString &path, const LibImagePtr &image) {
        if (s)
            s->AddDicomStripEntry(path, image);
    };
    imports.LoadLastImage = [s] {
        if (s)
            s->LoadLastImage();
    };
    imports.UpdateImageCountStatus = [s] {
        if (s)
            s->UpdateImageCountStatus();
    };
    imports.StripOrViewerBusy = [s] { return s && s->busy(); };
    // A MoveFile set earlier is kept, while the slots above are overwritten: the strip connected
    // last receives the imported images.
    if (!imports.MoveFile)
        imports.MoveFile = [](QString &source, QString &target) { MoveFile(source, target); };
}

void AttachViewerPanels(MainWindow &form, const TouchPanel::Buttons &touchButtons, QPushButton *cmdEditSettings)
{
    if (form.Strip)
        ConnectStripToViewer(*form.Strip, form.ImageInfo);
    new TouchPanel(form, touchButtons);
    SecondaryForm::Register(form);
    if (form.DV[0])
        QObject::connect(form.DV[0], &DicomViewer::ShowHistogram, &form, [] { HistoForm::ShowForm(); });
    if (cmdEditSettings) {
        QPointer<MainWindow> f(&form);
        QObject::connect(cmdEditSettings, &QPushButton::clicked, &form, [f] {
            if (f)
                PresetsForm::cmdEditSettings_Click(*f);
        });
    }
}

void RegisterViewerPanelServices(SubsystemServices &s)
{
    SecondaryForm::RegisterServices(s);
}
