#pragma once
#include <QString>
#include <QtGlobal>

// Program-wide state of the panel link (the acquisition side fills in the rest of it).
struct PanelStateData
{
    bool PanelLinkOpen = false;  // true while the link to the panel is open
    // The model (PaxScanIndex) the open link was opened for: the link keeps speaking to that
    // panel until it is closed, whatever the options store meanwhile. -1 when none is recorded.
    qint16 PanelLinkModel = -1;
    QString PanelSerialNumber;   // the last part of VarianPath: the panel's serial
    bool AcquisitionDialogOpen = false; // the acquisition dialog is loaded: no calibration starts
    bool CalibrationDue = false; // the idle limit was reached: the calibration dialog starts by itself
    qint32 PanelStatus = 0;      // status output of the last status query (I/O state)
    qint32 PanelReady = 0;       // ready output of the last status query (exposure state)
    bool ImageAcquired = false;  // the 4030R reported an acquired image in the running cycle
};

PanelStateData &PanelState();

// The panel model the panel calls are made for: the open link's own model while the link is
// open, else the setting PaxScanIndex (a new model takes effect at the next opening).
qint16 PanelModelInUse();
