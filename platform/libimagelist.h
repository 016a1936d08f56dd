#pragma once
#include "platform/libimage.h"
#include <functional>
#include <vector>

// A collection of images, counted from 1 (ItemAt(1) is the first).
class LibImageList
{
public:
    // Reads a DICOM file and appends its image; returns it. Throws LibError like LibImage::ReadFile
    // (nothing is appended then).
    LibImagePtr LoadFile(const QString &path);
    LibImagePtr ReadFile(const QString &path) { return LoadFile(path); }
    void Add(LibImagePtr image) { if (image) { m_items.push_back(std::move(image)); changed(); } }
    // Image at position 1..ItemCount(); nullptr outside.
    LibImagePtr ItemAt(int position) const
    { return position >= 1 && position <= ItemCount() ? m_items[size_t(position - 1)] : nullptr; }
    int ItemCount() const { return int(m_items.size()); }
    // Removes position 1..ItemCount(); outside nothing happens.
    void Remove(int position) { if (position >= 1 && position <= ItemCount()) { m_items.erase(m_items.begin() + (position - 1)); changed(); } }
    // Removes the image itself (compared by object); true when it was in the list.
    bool Remove(const LibImagePtr &image);
    void RemoveAll() { m_items.clear(); changed(); }
    int IndexOf(const LibImagePtr &image) const;   // 1-based, 0 when absent
    const std::vector<LibImagePtr> &items() const { return m_items; }
    // Called after every change of the collection (the viewer that shows it lays itself out anew).
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

private:
    void changed() { if (m_changed) m_changed(); }

    std::vector<LibImagePtr> m_items;
    std::function<void()> m_changed;
};
