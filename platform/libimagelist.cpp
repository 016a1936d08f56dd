/*
 * Loads, removes and finds images by object identity, calling the change handler only once the
 * list is already up to date.
 */
#include "platform/libimagelist.h"
#include <algorithm>

LibImagePtr LibImageList::LoadFile(const QString &path)
{
    auto image = std::make_shared<LibImage>();
    image->ReadFile(path);
    m_items.push_back(image);
    changed();
    return image;
}

bool LibImageList::Remove(const LibImagePtr &image)
{
    auto it = std::find(m_items.begin(), m_items.end(), image);
    if (it == m_items.end())
        return false;
    // Add accepts duplicates; only the first occurrence goes.
    m_items.erase(it);
    changed();
    return true;
}

int LibImageList::IndexOf(const LibImagePtr &image) const
{
    auto it = std::find(m_items.begin(), m_items.end(), image);
    // The third item has offset 2 and yields 3, leaving 0 free for absent.
    return it == m_items.end() ? 0 : int(it - m_items.begin()) + 1;
}
