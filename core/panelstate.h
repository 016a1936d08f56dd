#pragma once
#include <QString>
#include <QtGlobal>

// Program-wide state of the panel link (the acquisition side fills in the rest of it).
struct PanelStateData
{
    bool PanelLinkOpen = false;  // true while the link to the panel is open
    QString PanelSerialNumber;   // the last part of VarianPath: the panel's serial
    bool AcquisitionDialogOpen = false; // the acquisition dialog is loaded: no calibration starts
    bool CalibrationDue = false; // the idle limit was reached: the calibration dialog starts by itself
    qint32 PanelStatus = 0;      // status output of the last status query (I/O state)
    qint32 PanelReady = 0;       // ready output of the last status query (exposure state)
    bool ImageAcquired = false;  // the 4030R reported an acquired image in the running cycle
};

PanelStateData &PanelState();
