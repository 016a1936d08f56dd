#pragma once
#include <functional>

class QDialog;

// Shows the acquisition side's modal dialogs (offset calibration, panel choice, frame rate).
// The program runs each with QDialog::exec(); a test installs a stand-in that drives the dialog
// and returns its result instead.
namespace DialogRunner {

using Runner = std::function<int(QDialog &dialog)>;

// Runs the dialog modally (or hands it to the stand-in) and returns its result.
int exec(QDialog &dialog);
// An empty runner puts QDialog::exec() back.
void setStandIn(Runner runner);

} // namespace DialogRunner
