/*
 * Creates the shared panel state at first use and picks the model: an open link recorded for model
 * 1 outweighs a PaxScanIndex of 2.
 */
#include "panelstate.h"
#include "settings.h"

PanelStateData &PanelState()
{
    static PanelStateData state;
    return state;
}

qint16 PanelModelInUse()
{
    const PanelStateData &panel = PanelState();
    if (panel.PanelLinkOpen && panel.PanelLinkModel >= 0)
        return panel.PanelLinkModel;
    return Settings().PaxScanIndex;
}
