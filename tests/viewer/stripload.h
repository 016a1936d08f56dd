#pragma once
#include "platform/libimage.h"
#include "viewer/viewertools.h"
#include <QString>
#include <memory>

// Shows a stored file in the main viewer as the strip does: a fresh state store, the first
// preview, the file loaded and its saved display state put back. The image then on show.
inline LibImagePtr LoadAsTheStripDoes(const QString &path)
{
    ViewerTools::SetImageStateStore(std::make_shared<ImageStateStore>());
    Viewer().CurrentPreviewIndex = 1;
    ViewerTools::LoadImages2(path);
    ViewerTools::RestoreImageDisplayState();
    Viewer().CurrentImage = ViewerTools::ViewerCurrentImage();
    return Viewer().CurrentImage;
}
