/*
 * Defines the calls to the 4030E panel as an abstract class, so that an absent library, a
 * simulator or one supplied by the caller can answer them. Callers use the V2_ functions, which
 * forward to whichever object is installed. Results beyond the return code come back through
 * reference parameters.
 */
#pragma once
#include "varianlibrary.h"
#include <QString>
#include <QtGlobal>
#include <memory>

// The library of the PaxScan 4030E panel over Ethernet ("VarianLAN.dll"): plain functions that
// return 0 for success or one of the library's error codes (the codes of varianlibrary.h).
// Installed and chosen as the 4030R library is (XRAY_PANEL_LIBRARY, setVarianLanLibrary).
class VarianLanLibrary
{
public:
    virtual ~VarianLanLibrary() = default;
    // A call added here as pure virtual needs an override in NoVarianLanLibrary and in the
    // simulator, or neither can be created, and a V2_ function to reach it.
    virtual qint32 open_link(const QString &imagerPath) = 0;
    virtual qint32 set_debug(qint32 on) = 0;
    virtual qint32 select_mode(qint32 mode) = 0;
    virtual qint32 SetFrameRate(qint32 mode, double framesPerSecond) = 0;
    virtual qint32 offset_cal(qint32 mode) = 0;
    virtual qint32 query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse) = 0;
    virtual qint32 InitAcquisition() = 0;
    virtual qint32 CheckAcquisitionStatus() = 0;
    virtual qint32 query_status(qint32 &status, qint32 &ready) = 0;
    virtual qint32 writeImageToFile() = 0;
    virtual qint32 reset_state() = 0;
    virtual qint32 io_enable(qint32 enable) = 0;
    virtual qint32 close_link() = 0;
    virtual qint32 get_current_mode(qint32 &mode) = 0;
    virtual qint32 CheckRecLink() = 0;
};

// Answers every call with kPanelNoLibrary and zero outputs: the library is absent.
class NoVarianLanLibrary : public VarianLanLibrary
{
public:
    qint32 open_link(const QString &) override { return kPanelNoLibrary; }
    qint32 set_debug(qint32) override { return kPanelNoLibrary; }
    qint32 select_mode(qint32) override { return kPanelNoLibrary; }
    qint32 SetFrameRate(qint32, double) override { return kPanelNoLibrary; }
    qint32 offset_cal(qint32) override { return kPanelNoLibrary; }
    // The outputs are set although the call fails, so a caller that polls them without looking at
    // the return code reads zeros and not leftovers from an earlier query.
    qint32 query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse) override
    {
        count = complete = third = readyForPulse = 0;
        return kPanelNoLibrary;
    }
    qint32 InitAcquisition() override { return kPanelNoLibrary; }
    qint32 CheckAcquisitionStatus() override { return kPanelNoLibrary; }
    qint32 query_status(qint32 &status, qint32 &ready) override { status = ready = 0; return kPanelNoLibrary; }
    qint32 writeImageToFile() override { return kPanelNoLibrary; }
    qint32 reset_state() override { return kPanelNoLibrary; }
    qint32 io_enable(qint32) override { return kPanelNoLibrary; }
    qint32 close_link() override { return kPanelNoLibrary; }
    qint32 get_current_mode(qint32 &mode) override { mode = 0; return kPanelNoLibrary; }
    qint32 CheckRecLink() override { return kPanelNoLibrary; }
};

// Creates the library on first use. The reference is good only while that library stays installed,
// so fetch it anew rather than storing it.
VarianLanLibrary &varianLanLibrary();
// Shares ownership of the library with the caller and replaces the present one. Null makes the
// next use choose again.
void setVarianLanLibrary(std::shared_ptr<VarianLanLibrary> library);

// These take the same arguments as the methods and return their codes unchanged.
qint32 V2_open_link(const QString &imagerPath);
qint32 V2_set_debug(qint32 on);
qint32 V2_select_mode(qint32 mode);
qint32 V2_SetFrameRate(qint32 mode, double framesPerSecond);
qint32 V2_offset_cal(qint32 mode);
qint32 V2_query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse);
qint32 V2_InitAcquisition();
qint32 V2_CheckAcquisitionStatus();
qint32 V2_query_status(qint32 &status, qint32 &ready);
qint32 V2_writeImageToFile();
qint32 V2_reset_state();
qint32 V2_io_enable(qint32 enable);
qint32 V2_close_link();
qint32 V2_get_current_mode(qint32 &mode);
qint32 V2_CheckRecLink();
