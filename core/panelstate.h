#pragma once
#include <QString>

// Program-wide state of the panel link (the acquisition side fills in the rest of it).
struct PanelStateData
{
    bool PanelLinkOpen = false;  // true while the link to the panel is open
    QString PanelSerialNumber;   // the last part of VarianPath: the panel's serial
};

PanelStateData &PanelState();
