#pragma once
#include "core/appstate.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "platform/settingsstore.h"

// Where the options dialog's tests start: default settings, application and panel state, empty
// subsystem slots, and the settings store read anew.
inline void DefaultOptionsState()
{
    Settings() = ProgramSettings();
    AppState() = ApplicationState();
    PanelState() = PanelStateData();
    Services() = SubsystemServices();
    SettingsStore::instance().reload();
}
