#include "panelstate.h"

PanelStateData &PanelState()
{
    static PanelStateData state;
    return state;
}
