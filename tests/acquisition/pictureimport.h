#pragma once
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/raw2tiff.h"
#include "platform/rawframe.h"
#include <QString>
#include <gtest/gtest.h>
#include <vector>

// False while the toolkit layer is built without its picture import: a small frame, converted
// as the panel's frames are, is imported in folder. A frame that cannot be converted fails the
// test (and gives false).
inline bool PictureImportBuilt(const QString &folder)
{
    std::vector<quint16> px(16, 100);
    RawFrame::writeRawFile(folder + "/probe.raw", px);
    if (RAW2TIFF(folder + "/probe.raw", folder + "/probe.tif", 4, 4, 16, 1, 0) != 1) {
        ADD_FAILURE() << "the probe frame could not be converted";
        return false;
    }
    try {
        LibImage().Import(folder + "/probe.tif", "TIF");
    } catch (const LibError &e) {
        return e.number() != LibError::Unsupported;
    }
    return true;
}
