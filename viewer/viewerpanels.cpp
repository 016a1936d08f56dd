#include "viewerpanels.h"
#include "core/mainwindow.h"
#include "platform/dicomviewer.h"
#include "viewer/histoform.h"
#include "viewer/presetsform.h"
#include "viewer/secondaryform.h"
#include "viewer/touchpanel.h"
#include <QPointer>
#include <QPushButton>

void AttachViewerPanels(MainWindow &form)
{
    new TouchPanel(form);
    SecondaryForm::Register(form);
    if (form.DV[0])
        QObject::connect(form.DV[0], &DicomViewer::ShowHistogram, &form, [] { HistoForm::ShowForm(); });
    if (form.cmdEditSettings) {
        QPointer<MainWindow> f(&form);
        QObject::connect(form.cmdEditSettings, &QPushButton::clicked, &form, [f] {
            if (f)
                PresetsForm::cmdEditSettings_Click(*f);
        });
    }
}

void RegisterViewerPanelServices(SubsystemServices &s)
{
    SecondaryForm::RegisterServices(s);
}
