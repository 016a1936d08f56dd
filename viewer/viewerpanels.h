#pragma once

class MainWindow;
struct SubsystemServices;

// The viewer's windows around the main viewer: the touch panel, the window/level pad, the
// histogram, the secondary display and the presets dialog. Wires them into the main window
// (its buttons, its viewer's events and the core's slots of the secondary display).
void AttachViewerPanels(MainWindow &form);

// The core's slots of these windows (the secondary display's showing and closing).
void RegisterViewerPanelServices(SubsystemServices &s);
