#pragma once
#include "viewer/touchpanel.h"

class ImageInfoControls;
class MainWindow;
class QPushButton;
class ThumbnailStrip;
struct SubsystemServices;

// The viewer's windows around the main viewer: the touch panel, the window/level pad, the
// histogram, the secondary display and the presets dialog. Wires them into the main window
// (its buttons, its viewer's events and the core's slots of the secondary display); the touch
// panel gets its buttons from the main window, cmdEditSettings opens the presets dialog.
void AttachViewerPanels(MainWindow &form, const TouchPanel::Buttons &touchButtons, QPushButton *cmdEditSettings);

// The main window's strip joins the viewer: it loads and empties the main viewer through the
// viewer tools, saves and shows the displayed image through info (which writes its preview as
// the strip does), and the import hands its images to it. Part of AttachViewerPanels.
void ConnectStripToViewer(ThumbnailStrip &strip, ImageInfoControls *info);

// The core's slots of these windows (the secondary display's showing and closing).
void RegisterViewerPanelServices(SubsystemServices &s);
