#include "platform/liblabel.h"
#include "platform/libimage.h"

void LibLabel::BindToImage(const LibImage &image)
{
    BindToImage(image.viewTransform());
}

void LibLabel::BindToImage(const ViewTransform &t)
{
    if (m_bound)
        return;
    const QRectF screen(Left, Top, Width, Height);
    const QRectF img = t.screenToImage(screen.normalized());
    // Keep the sign convention of the sizes where the orientation keeps it.
    Left = img.left();
    Top = img.top();
    Width = img.width();
    Height = img.height();
    if (LabelType == LineLabel)
        EndPoint = t.screenToImage(EndPoint);
    m_bound = true;
}
