#pragma once
#include <QString>
#include <QVariant>
#include <QVector>

class DcmItem;

// One attribute as read from a data set: a snapshot of group, element, VR and values.
// A missing attribute is an attribute with IsPresent() false and a null value; looking one up
// never fails.
//
// Values: text VRs give QString (one per value, "\" separated in the file), binary numbers
// (US, SS, UL, SL, FL, FD, ...) give numbers, DS/IS give their text (use toDouble()/toInt()),
// OB/OW/UN give QByteArray. AttributeValue() is null when the attribute is missing or empty.
class LibAttribute
{
public:
    LibAttribute() = default;
    LibAttribute(quint16 group, quint16 element) : m_group(group), m_element(element) {}

    quint16 Group() const { return m_group; }
    quint16 Element() const { return m_element; }
    bool IsPresent() const { return m_present; }
    // The value: one value as itself, several values as a QVariantList; null when empty/missing.
    QVariant AttributeValue() const;
    // First of several values (the value itself when there is one); null when empty/missing.
    QVariant FirstValue() const;
    QVariant ValueAt(int index) const;
    int ValueCount() const { return int(m_values.size()); }
    // Dictionary name of the tag ("Pixel Data", "Rows", ...), "" for unknown (private) tags.
    QString Description() const { return m_description; }
    QString VR() const { return m_vr; }
    // All values as text, "\" separated; "" when empty.
    QString Text() const;
    // Tolerant readers: text or binary, whatever VR the element arrived with.
    double toDouble(bool *ok = nullptr) const;
    qint32 toInt(bool *ok = nullptr) const;   // rounds a real value to the nearest integer
    QString toText() const;                   // first value as text, trailing blanks/NULs removed

    // Filled by the toolkit.
    void setFound(const QString &vr, const QString &description, const QVector<QVariant> &values);

private:
    quint16 m_group = 0;
    quint16 m_element = 0;
    bool m_present = false;
    QString m_vr;
    QString m_description;
    QVector<QVariant> m_values;
};

// The attribute collection of a data set or item: item by (group, element), add or replace,
// remove, enumeration. Works on a DcmItem it does not own (an image's data set, a worklist
// identifier, a sequence item). Text goes to DICOM as ISO_IR 100 (Latin-1) while it fits, else the
// data set turns to ISO_IR 192 (UTF-8); text is read by the data set's own character set
// (DicomCharset).
class LibAttributes
{
public:
    explicit LibAttributes(DcmItem *item = nullptr) : m_item(item) {}

    LibAttribute Item(quint16 group, quint16 element) const;
    bool Exists(quint16 group, quint16 element) const;
    // Adds the attribute or replaces its value. The VR is the dictionary's; for tags the dictionary
    // does not know it follows the value's type (double FD, integer SL, text LO, bytes OB), except the
    // display-state group (0019,0019)-(0019,0025), whose VRs are fixed (LO FD SL SL SL LO LO).
    // Text with "\" gives several values. A null QVariant or "" gives an empty attribute.
    // Throws LibError when the value does not fit the VR (e.g. text in a US attribute).
    void Add(quint16 group, quint16 element, const QVariant &value);
    // Removing a missing attribute is no failure. True when something was removed.
    bool Remove(quint16 group, quint16 element);
    // Replaces the sequence (group, element) with the given items, each a list of attributes set
    // as Add sets them. No items: an empty sequence.
    struct Value
    {
        quint16 group;
        quint16 element;
        QVariant value;
    };
    void SetSequence(quint16 group, quint16 element, const QVector<QVector<Value>> &items);
    // Every top-level attribute, in tag order (pixel data included, its value left out).
    QVector<LibAttribute> All() const;
    int Count() const;

    DcmItem *item() const { return m_item; }

private:
    DcmItem *m_item;
};

// The private display-state group of the program's images (written with explicit VRs).
namespace DisplayStateTag {
constexpr quint16 Group = 0x0019;
constexpr quint16 PresetName = 0x0019;     // LO text
constexpr quint16 EdgeEnhance = 0x0020;    // FD strength
constexpr quint16 EdgeLength = 0x0021;     // SL
constexpr quint16 RotateState = 0x0022;    // SL 0..3
constexpr quint16 FlipState = 0x0023;      // SL bits 1 horizontal, 2 vertical
constexpr quint16 OriginalMarker = 0x0024; // LO "Original"
constexpr quint16 PixelRange = 0x0025;     // LO decimal text
}
