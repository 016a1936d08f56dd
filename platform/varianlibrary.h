#pragma once
#include <QString>
#include <QtGlobal>
#include <memory>

// The library of the PaxScan 4030R panel ("Varian.dll"): plain functions that return a result
// code, 0 for success and the library's error code otherwise. Outputs are passed by reference.
//
// The functions forward to the library that is installed: the panel simulator by default, the
// "no library" form (every call answers kPanelNoLibrary) when the environment variable
// XRAY_PANEL_LIBRARY is "none", or whatever a test installs with setVarianLibrary.

// Result codes shared by both panel libraries (the 4030E library has texts for them).
constexpr qint32 kPanelStateError = 2;       // call out of the library's calling order
constexpr qint32 kPanelDirectoryNotFound = 21;
constexpr qint32 kPanelModeError = 23;
constexpr qint32 kPanelNoLibrary = 24;       // "Function address not found in library"
constexpr qint32 kPanelTimedOut = 30;        // the previous frame still waits at the hand-over path
constexpr qint32 kPanelWriteError = 39;      // the hand-over file could not be written
constexpr qint32 kPanelNoModeSelected = 83;
constexpr qint32 kPanelBadParameter = 96;
constexpr qint32 kPanelNoImage = 129;

class VarianLibrary
{
public:
    virtual ~VarianLibrary() = default;
    virtual qint32 open_link(qint32 flags, const QString &imagerPath, const QString &option, qint32 reserved) = 0;
    virtual qint32 select_mode(qint32 mode) = 0;
    virtual qint32 set_correction(qint32 offset, qint32 gain, qint32 defect, qint32 line) = 0;
    virtual qint32 io_enable(qint32 enable) = 0;
    virtual qint32 io_query_status(qint32 &status, qint32 &ready) = 0;
    virtual qint32 io_permit_exposure() = 0;
    virtual qint32 queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth) = 0;
    virtual qint32 offset_cal(qint32 mode) = 0;
    virtual qint32 reset_state() = 0;
    virtual qint32 writeImageToFile() = 0;
    virtual qint32 close_link(qint32 reserved) = 0;
    virtual qint32 get_current_mode(qint32 &mode) = 0;
};

// Answers every call with kPanelNoLibrary and zero outputs: the library is absent.
class NoVarianLibrary : public VarianLibrary
{
public:
    qint32 open_link(qint32, const QString &, const QString &, qint32) override { return kPanelNoLibrary; }
    qint32 select_mode(qint32) override { return kPanelNoLibrary; }
    qint32 set_correction(qint32, qint32, qint32, qint32) override { return kPanelNoLibrary; }
    qint32 io_enable(qint32) override { return kPanelNoLibrary; }
    qint32 io_query_status(qint32 &status, qint32 &ready) override { status = ready = 0; return kPanelNoLibrary; }
    qint32 io_permit_exposure() override { return kPanelNoLibrary; }
    qint32 queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth) override
    {
        count = complete = third = fourth = 0;
        return kPanelNoLibrary;
    }
    qint32 offset_cal(qint32) override { return kPanelNoLibrary; }
    qint32 reset_state() override { return kPanelNoLibrary; }
    qint32 writeImageToFile() override { return kPanelNoLibrary; }
    qint32 close_link(qint32) override { return kPanelNoLibrary; }
    qint32 get_current_mode(qint32 &mode) override { mode = 0; return kPanelNoLibrary; }
};

// The installed library (created on first use as described above).
VarianLibrary &varianLibrary();
// Installs another library; nullptr goes back to the default choice.
void setVarianLibrary(std::shared_ptr<VarianLibrary> library);

// The exported functions, in the library's own names.
qint32 V_open_link(qint32 flags, const QString &imagerPath, const QString &option, qint32 reserved);
qint32 V_select_mode(qint32 mode);
qint32 V_set_correction(qint32 offset, qint32 gain, qint32 defect, qint32 line);
qint32 V_io_enable(qint32 enable);
qint32 V_io_query_status(qint32 &status, qint32 &ready);
qint32 V_io_permit_exposure();
qint32 V_queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth);
qint32 V_offset_cal(qint32 mode);
qint32 V_reset_state();
qint32 V_writeImageToFile();
qint32 V_close_link(qint32 reserved);
qint32 V_get_current_mode(qint32 &mode);
