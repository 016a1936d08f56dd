#pragma once

class MainForm;

// The main window's initial control state and all its language texts: captions of buttons, menu
// entries, tabs, frames, toolbar buttons and touch buttons, labels, the patient-row labels, the
// period list, the search mode and the image-count title of the status bar. Runs once, while the
// window loads (after the settings are loaded, before the body-part lists are filled); the window
// keeps the language of the start.
//
// Every assignment is tried on its own: a text that cannot be read from tblComponents is logged
// (source "MainForm InitFormControls") and leaves the control's design caption; a key without a
// row gives an empty caption; titles that cannot be read become empty.
void InitFormControls(MainForm &form);
