/*
 * Holds the one installed 4030E library and passes the V2_ functions on to it. The first call that
 * needs a library creates one, either the absent one or a simulator, unless setVarianLanLibrary
 * has put one in place before. Each V2_ call looks the library up again, so a replacement takes
 * effect from the next call.
 */
#include "varianlanlibrary.h"
#include "panelsimulator.h"

int panelSimulatorAutoExposure(); // varianlibrary.cpp

namespace {

std::shared_ptr<VarianLanLibrary> &installed()
{
    static std::shared_ptr<VarianLanLibrary> library;
    return library;
}

} // namespace

VarianLanLibrary &varianLanLibrary()
{
    auto &library = installed();
    if (!library) {
        // The variable is read only when nothing is installed, so changing it later does not swap
        // a library already in use.
        if (qEnvironmentVariable("XRAY_PANEL_LIBRARY").compare("none", Qt::CaseInsensitive) == 0) {
            library = std::make_shared<NoVarianLanLibrary>();
        } else {
            auto sim = std::make_shared<SimulatedVarianLanPanel>();
            sim->setAutoExposure(panelSimulatorAutoExposure());
            library = sim;
        }
    }
    return *library;
}

// A null pointer clears the choice, and the next call then chooses from the environment again. A
// reference obtained earlier from varianLanLibrary does not keep the old library alive.
void setVarianLanLibrary(std::shared_ptr<VarianLanLibrary> library)
{
    installed() = std::move(library);
}

qint32 V2_open_link(const QString &imagerPath) { return varianLanLibrary().open_link(imagerPath); }
qint32 V2_set_debug(qint32 on) { return varianLanLibrary().set_debug(on); }
qint32 V2_select_mode(qint32 mode) { return varianLanLibrary().select_mode(mode); }
qint32 V2_SetFrameRate(qint32 mode, double framesPerSecond) { return varianLanLibrary().SetFrameRate(mode, framesPerSecond); }
qint32 V2_offset_cal(qint32 mode) { return varianLanLibrary().offset_cal(mode); }
qint32 V2_query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse)
{
    return varianLanLibrary().query_progress(count, complete, third, readyForPulse);
}
qint32 V2_InitAcquisition() { return varianLanLibrary().InitAcquisition(); }
qint32 V2_CheckAcquisitionStatus() { return varianLanLibrary().CheckAcquisitionStatus(); }
qint32 V2_query_status(qint32 &status, qint32 &ready) { return varianLanLibrary().query_status(status, ready); }
qint32 V2_writeImageToFile() { return varianLanLibrary().writeImageToFile(); }
qint32 V2_reset_state() { return varianLanLibrary().reset_state(); }
qint32 V2_io_enable(qint32 enable) { return varianLanLibrary().io_enable(enable); }
qint32 V2_close_link() { return varianLanLibrary().close_link(); }
qint32 V2_get_current_mode(qint32 &mode) { return varianLanLibrary().get_current_mode(mode); }
qint32 V2_CheckRecLink() { return varianLanLibrary().CheckRecLink(); }
