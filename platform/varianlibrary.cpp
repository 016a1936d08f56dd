/*
 * Holds the installed library of the other panel type and forwards the V_ functions to it,
 * choosing between the absent library and a simulator on first use. It also supplies the automatic
 * exposure setting that both panel simulators are given.
 */
#include "varianlibrary.h"
#include "panelsimulator.h"

namespace {

std::shared_ptr<VarianLibrary> &installed()
{
    static std::shared_ptr<VarianLibrary> library;
    return library;
}

} // namespace

// The simulator that stands in for a present library exposes once per acquisition session after
// XRAY_SIM_AUTO_EXPOSE status queries (default 20, about two seconds of the acquisition dialog;
// 0 = only on pressExposureSwitch).
int panelSimulatorAutoExposure()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("XRAY_SIM_AUTO_EXPOSE", &ok);
    // Unset, non-numeric and negative values all give 20, while 0 is kept: "-5" yields 20 and "0"
    // yields 0.
    return ok && n >= 0 ? n : 20;
}

VarianLibrary &varianLibrary()
{
    auto &library = installed();
    if (!library) {
        // The same variable governs the 4030E library, but each is chosen at its own first use and
        // installed separately.
        if (qEnvironmentVariable("XRAY_PANEL_LIBRARY").compare("none", Qt::CaseInsensitive) == 0) {
            library = std::make_shared<NoVarianLibrary>();
        } else {
            auto sim = std::make_shared<SimulatedVarianPanel>();
            // The setting is passed once, when the simulator is created; later changes of the
            // variable do not reach it.
            sim->setAutoExposure(panelSimulatorAutoExposure());
            library = sim;
        }
    }
    return *library;
}

// Install before the first V_ call to keep the default from being created; null brings the default
// back at the next call.
void setVarianLibrary(std::shared_ptr<VarianLibrary> library)
{
    installed() = std::move(library);
}

qint32 V_open_link(qint32 flags, const QString &imagerPath, const QString &option, qint32 reserved)
{
    return varianLibrary().open_link(flags, imagerPath, option, reserved);
}
qint32 V_select_mode(qint32 mode) { return varianLibrary().select_mode(mode); }
qint32 V_set_correction(qint32 offset, qint32 gain, qint32 defect, qint32 line)
{
    return varianLibrary().set_correction(offset, gain, defect, line);
}
qint32 V_io_enable(qint32 enable) { return varianLibrary().io_enable(enable); }
qint32 V_io_query_status(qint32 &status, qint32 &ready) { return varianLibrary().io_query_status(status, ready); }
qint32 V_io_permit_exposure() { return varianLibrary().io_permit_exposure(); }
qint32 V_queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth)
{
    return varianLibrary().queryProgress(count, complete, third, fourth);
}
qint32 V_offset_cal(qint32 mode) { return varianLibrary().offset_cal(mode); }
qint32 V_reset_state() { return varianLibrary().reset_state(); }
qint32 V_writeImageToFile() { return varianLibrary().writeImageToFile(); }
qint32 V_close_link(qint32 reserved) { return varianLibrary().close_link(reserved); }
qint32 V_get_current_mode(qint32 &mode) { return varianLibrary().get_current_mode(mode); }
