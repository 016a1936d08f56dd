/*
 * Reads and writes the attributes of a DCMTK item as Qt values. Reading goes through snapshot,
 * which copies an element into a LibAttribute that no longer depends on it. Writing goes through
 * LibAttributes::Add, which settles the VR, converts the value and replaces the element in the
 * item; SetSequence builds its items with the same method. Elements of the display-state group
 * take their own route both ways: displayStateVR fixes their VR, decodeDisplayStateValue reads
 * them in whatever form they arrived, and putDisplayStateElement writes them. Rejected writes
 * throw LibError, whereas reading a missing element gives an attribute that is not present.
 */
#include "platform/libattribute.h"
#include "platform/dicomcharset.h"
#include "platform/liberror.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrsl.h>
#include <QByteArray>
#include <QLocale>
#include <cmath>
#include <cstring>
#include <memory>

// ---------------------------------------------------------------------------------------------
// Helpers shared with the image code (declared in libattribute_p.h style, kept local here).

namespace {

// Decides whether a value is fetched and stored as characters in the item's character set or by
// another route.
bool isStringVR(DcmEVR vr)
{
    switch (vr) {
    case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
    case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UI:
    case EVR_UC: case EVR_UR: case EVR_UT:
        return true;
    default:
        return false;
    }
}

bool isSingleTextVR(DcmEVR vr)   // "\" is no separator in these
{
    return vr == EVR_LT || vr == EVR_ST || vr == EVR_UT || vr == EVR_UR;
}

bool isBinaryNumberVR(DcmEVR vr)
{
    switch (vr) {
    case EVR_US: case EVR_SS: case EVR_UL: case EVR_SL: case EVR_FL: case EVR_FD: case EVR_AT:
    case EVR_UV: case EVR_SV:
        return true;
    default:
        return false;
    }
}

QString charsetOf(DcmItem *item) { return DicomCharset::characterSetOf(item); }

// Fixed VRs of the display-state group.
DcmEVR displayStateVR(quint16 group, quint16 element)
{
    // EVR_UNKNOWN means that the tag is no display-state element; displayStateKind turns it into
    // 0.
    if (group != DisplayStateTag::Group)
        return EVR_UNKNOWN;
    switch (element) {
    case DisplayStateTag::PresetName:
    case DisplayStateTag::OriginalMarker:
    case DisplayStateTag::PixelRange:
        return EVR_LO;
    case DisplayStateTag::EdgeEnhance:
        return EVR_FD;
    case DisplayStateTag::EdgeLength:
    case DisplayStateTag::RotateState:
    case DisplayStateTag::FlipState:
        return EVR_SL;
    default:
        return EVR_UNKNOWN;
    }
}

// Returns a copy, so the result outlives the element. Null or empty elements, and VRs that hand
// out no bytes, give an empty array.
QByteArray rawBytes(DcmElement *el)
{
    if (!el || el->getLength() == 0)
        return QByteArray();
    const DcmEVR vr = el->ident();
    if (isStringVR(vr)) {
        char *s = nullptr;
        Uint32 len = 0;
        if (el->getString(s, len).good() && s)
            return QByteArray(s, int(len));
        return QByteArray();
    }
    Uint8 *bytes = nullptr;
    if (el->getUint8Array(bytes).good() && bytes)
        return QByteArray(reinterpret_cast<const char *>(bytes), int(el->getLength()));
    return QByteArray();
}

// Tells printable ASCII from raw binary. One NUL at the very end is accepted, so "1.5" with a
// padding NUL is text, while the eight bytes of the double 1.5 contain zeros further in and are
// not. Empty input counts as text.
bool looksLikeText(const QByteArray &b)
{
    if (b.isEmpty())
        return true;
    for (int i = 0; i < b.size(); ++i) {
        const unsigned char c = uchar(b[i]);
        if (c == 0 && i == b.size() - 1)
            continue;   // padding
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// NULs and blanks may be mixed at the end, so they are stripped together before the ordinary trim.
QString trimmedText(const QByteArray &b)
{
    QByteArray t = b;
    while (!t.isEmpty() && (t.endsWith('\0') || t.endsWith(' ')))
        t.chop(1);
    return QString::fromLatin1(t).trimmed();
}

// Takes the first of several values and reads a comma as the decimal point: "1,5\2" gives 1.5, and
// "1,234" gives 1.234 rather than a thousand. On failure out is left alone.
bool parseNumber(const QString &text, double &out)
{
    QString t = text.trimmed();
    const int bs = t.indexOf(QLatin1Char('\\'));
    if (bs >= 0)
        t = t.left(bs).trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (ok)
        out = v;
    return ok;
}

} // namespace

// Decodes a display-state element whatever VR it arrived with (used by readers and by the
// normalisation at load). kind: 'T' text, 'D' double, 'I' integer.
QVariant decodeDisplayStateValue(DcmElement *el, char kind)
{
    // A null QVariant means that there is no usable value, also for the failures below.
    if (!el || el->getLength() == 0)
        return QVariant();
    const DcmEVR vr = el->ident();
    if (kind == 'T') {
        // Text in a string VR is decoded with the character set of the item that holds it. In any
        // other VR the bytes are read as Latin-1.
        if (isStringVR(vr)) {
            char *s = nullptr;
            Uint32 len = 0;
            if (el->getString(s, len).bad() || !s)
                return QVariant();
            return DicomCharset::decode(s, len, charsetOf(el->getParentItem())).trimmed();
        }
        return trimmedText(rawBytes(el));
    }
    // Numbers.
    double v = 0;
    // Stays false when the VR is not numeric or its getter fails; the bytes are then examined
    // instead.
    bool have = false;
    switch (vr) {
    case EVR_FD: { Float64 f; have = el->getFloat64(f).good(); v = f; break; }
    case EVR_FL: { Float32 f; have = el->getFloat32(f).good(); v = f; break; }
    case EVR_SL: { Sint32 i; have = el->getSint32(i).good(); v = i; break; }
    case EVR_UL: { Uint32 i; have = el->getUint32(i).good(); v = i; break; }
    case EVR_SS: { Sint16 i; have = el->getSint16(i).good(); v = i; break; }
    case EVR_US: { Uint16 i; have = el->getUint16(i).good(); v = i; break; }
    default: break;
    }
    if (!have) {
        // For unprintable bytes the length and kind choose the type: 8 bytes are a double, 4 bytes
        // a qint32 for 'I' or a float for 'D', and 2 bytes a qint16. They are copied in the host's
        // byte order. Infinite and NaN values are refused.
        const QByteArray b = rawBytes(el);
        if (!looksLikeText(b) || (b.size() == 8 && kind == 'D' && !looksLikeText(b))) {
            // Binary left by an implicit-VR re-encoding (UN, OB or a text VR holding raw bytes).
            if (b.size() == 8 && kind == 'D') { double d; memcpy(&d, b.constData(), 8); v = d; have = std::isfinite(d); }
            else if (b.size() == 4 && kind == 'I') { qint32 i; memcpy(&i, b.constData(), 4); v = i; have = true; }
            else if (b.size() == 4 && kind == 'D') { float f; memcpy(&f, b.constData(), 4); v = f; have = std::isfinite(f); }
            else if (b.size() == 8 && kind == 'I') { double d; memcpy(&d, b.constData(), 8); v = d; have = std::isfinite(d); }
            else if (b.size() == 2) { qint16 i; memcpy(&i, b.constData(), 2); v = i; have = true; }
        }
        // Covers numbers written as text, for example "2 " in a string VR.
        if (!have)
            have = parseNumber(trimmedText(b), v);
    }
    if (!have)
        return QVariant();
    // std::lround rounds halves away from zero, so a stored 2.5 reads as 3.
    if (kind == 'I')
        return QVariant(qint32(std::lround(v)));
    return QVariant(v);
}

// Derived from displayStateVR, which keeps the list of elements in one place. 0 sends the caller
// down the ordinary route.
char displayStateKind(quint16 group, quint16 element)
{
    switch (displayStateVR(group, element)) {
    case EVR_LO: return 'T';
    case EVR_FD: return 'D';
    case EVR_SL: return 'I';
    default: return 0;
    }
}

// Puts the display-state element with its fixed VR, replacing what is there.
void putDisplayStateElement(DcmItem *item, quint16 group, quint16 element, const QVariant &value)
{
    // Expects a tag with a display-state VR, as Add ensures. Below, whatever is neither LO nor FD
    // is written as a 32-bit integer.
    const DcmEVR vr = displayStateVR(group, element);
    DcmTag tag(group, element, DcmVR(vr));
    DcmElement *el = nullptr;
    if (DcmItem::newDicomElementWithVR(el, tag).bad() || !el)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot create attribute (%1,%2)")
                       .arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')));
    OFCondition c = EC_Normal;
    // A null value or an empty string still inserts the element, with no value in it.
    if (!value.isNull() && !(value.typeId() == QMetaType::QString && value.toString().isEmpty())) {
        if (vr == EVR_LO) {
            QString s = value.typeId() == QMetaType::Double ? QString::number(value.toDouble(), 'g', 15) : value.toString();
            c = el->putString(DicomCharset::encodeFor(item, s).constData());
        } else if (vr == EVR_FD) {
            bool ok = false;
            double d = value.toDouble(&ok);
            // The second attempt accepts forms that QVariant does not convert, such as "0,5".
            if (!ok) { double p; ok = parseNumber(value.toString(), p); d = p; }
            // The item does not own el yet, so it has to be deleted before each throw.
            if (!ok) { delete el; throw LibError(LibError::InvalidArgument, QStringLiteral("Not a number: %1").arg(value.toString())); }
            c = el->putFloat64(d);
        } else {
            bool ok = false;
            double d = value.toDouble(&ok);
            if (!ok) { double p; ok = parseNumber(value.toString(), p); d = p; }
            if (!ok) { delete el; throw LibError(LibError::InvalidArgument, QStringLiteral("Not a number: %1").arg(value.toString())); }
            c = el->putSint32(Sint32(std::lround(d)));
        }
    }
    if (c.bad()) {
        delete el;
        throw LibError(LibError::InvalidArgument, QString::fromLatin1(c.text()));
    }
    // From here on the item owns el.
    item->insert(el, true);
}

// ---------------------------------------------------------------------------------------------

void LibAttribute::setFound(const QString &vr, const QString &description, const QVector<QVariant> &values)
{
    // Set even when values is empty, which keeps an element without a value distinct from a
    // missing one.
    m_present = true;
    m_vr = vr;
    m_description = description;
    m_values = values;
}

// The shape depends on the count: null for no value, the value itself for one, and a list for
// several.
QVariant LibAttribute::AttributeValue() const
{
    if (m_values.isEmpty())
        return QVariant();
    if (m_values.size() == 1)
        return m_values.first();
    QVariantList list;
    for (const QVariant &v : m_values)
        list.append(v);
    return list;
}

QVariant LibAttribute::FirstValue() const
{
    return m_values.isEmpty() ? QVariant() : m_values.first();
}

// An index outside the values gives a null QVariant instead of failing.
QVariant LibAttribute::ValueAt(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values[index] : QVariant();
}

// Joins all values with the DICOM separator: the doubles 1.5 and 2 give "1.5\2".
QString LibAttribute::Text() const
{
    QStringList parts;
    for (const QVariant &v : m_values) {
        if (v.typeId() == QMetaType::Double)
            parts << QString::number(v.toDouble(), 'g', 15);
        else if (v.typeId() == QMetaType::QByteArray)
            parts << trimmedText(v.toByteArray());
        else
            parts << v.toString();
    }
    return parts.join(QLatin1Char('\\'));
}

// Looks at the first value only. Unprintable bytes are taken as a double when there are 8 and as a
// qint32 when there are 4; other bytes are parsed as text. Failure returns 0.0, so a caller that
// must tell it from a real zero has to pass ok.
double LibAttribute::toDouble(bool *ok) const
{
    const QVariant v = FirstValue();
    double d = 0;
    bool good = false;
    if (v.typeId() == QMetaType::QString) {
        good = parseNumber(v.toString(), d);
    } else if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        if (!looksLikeText(b) && b.size() == 8) { memcpy(&d, b.constData(), 8); good = std::isfinite(d); }
        else if (!looksLikeText(b) && b.size() == 4) { qint32 i; memcpy(&i, b.constData(), 4); d = i; good = true; }
        else good = parseNumber(trimmedText(b), d);
    } else if (v.isValid()) {
        d = v.toDouble(&good);
    }
    if (ok) *ok = good;
    return good ? d : 0.0;
}

// Rounds to the nearest integer: a value of "2.6" gives 3.
qint32 LibAttribute::toInt(bool *ok) const
{
    bool good = false;
    const double d = toDouble(&good);
    if (ok) *ok = good;
    return good ? qint32(std::lround(d)) : 0;
}

// Unlike Text, this gives the first value alone.
QString LibAttribute::toText() const
{
    const QVariant v = FirstValue();
    if (v.typeId() == QMetaType::QByteArray)
        return trimmedText(v.toByteArray());
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// ---------------------------------------------------------------------------------------------

static LibAttribute snapshot(DcmElement *el, const QString &charset)
{
    // Copies one element into an independent LibAttribute. The caller supplies the character set,
    // so that All looks it up once for the whole item.
    DcmTag tag = el->getTag();
    LibAttribute a(tag.getGTag(), tag.getETag());
    const DcmEVR vr = el->ident();
    QVector<QVariant> values;
    const char kind = displayStateKind(tag.getGTag(), tag.getETag());
    // Display-state elements are tested first, because their declared VR may not be the one they
    // should have.
    if (kind) {
        const QVariant v = decodeDisplayStateValue(el, kind);
        if (!v.isNull())
            values.append(v);
    } else if (el->getLength() == 0) {
        // empty
    } else if (isStringVR(vr)) {
        char *s = nullptr;
        Uint32 len = 0;
        // The result needs no check: s stays null on failure and the text is then empty.
        el->getString(s, len);
        QString text = s ? DicomCharset::decode(s, len, charset, vr == EVR_PN) : QString();
        // Padding: trailing blanks (and the NUL of UI) are no part of the value.
        while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
            text.chop(1);
        // Leading blanks are kept in these three VRs, where they may be part of the layout of a
        // text.
        if (vr != EVR_LT && vr != EVR_ST && vr != EVR_UT) {
            while (!text.isEmpty() && text.startsWith(QLatin1Char(' ')))
                text.remove(0, 1);
        }
        if (isSingleTextVR(vr)) {
            values.append(text);
        } else {
            // Split after decoding, because in multi-byte sets such as GBK the byte of a backslash
            // can be the second half of a character. Empty parts are kept, so later values hold
            // their position.
            const QStringList parts = text.split(QLatin1Char('\\'));
            for (const QString &p : parts)
                values.append(p.trimmed());
        }
        // A value of nothing but padding counts as present without values.
        if (values.size() == 1 && values.first().toString().isEmpty())
            values.clear();
    } else if (isBinaryNumberVR(vr)) {
        const unsigned long vm = el->getVM();
        for (unsigned long i = 0; i < vm; ++i) {
            switch (vr) {
            case EVR_US: { Uint16 x; if (el->getUint16(x, i).good()) values.append(int(x)); break; }
            case EVR_SS: { Sint16 x; if (el->getSint16(x, i).good()) values.append(int(x)); break; }
            // Widened to qint64, since an int cannot hold values above 2147483647.
            case EVR_UL: { Uint32 x; if (el->getUint32(x, i).good()) values.append(qint64(x)); break; }
            case EVR_SL: { Sint32 x; if (el->getSint32(x, i).good()) values.append(int(x)); break; }
            case EVR_FL: { Float32 x; if (el->getFloat32(x, i).good()) values.append(double(x)); break; }
            case EVR_FD: { Float64 x; if (el->getFloat64(x, i).good()) values.append(double(x)); break; }
            // AT and the 64-bit integers UV and SV arrive here and are given as text.
            default: {
                OFString s;
                if (el->getOFString(s, i).good()) values.append(QString::fromLatin1(s.c_str()));
                break;
            }
            }
        }
    } else if (vr == EVR_SQ || tag == DCM_PixelData) {
        // Sequences and pixel data: present, the value is not given as text.
    } else {
        // What remains, such as OB or UN, is handed over as raw bytes.
        const QByteArray b = rawBytes(el);
        if (!b.isEmpty())
            values.append(b);
    }
    QString name = QString::fromLatin1(tag.getTagName());
    // DCMTK's placeholder names say nothing about the element, so the description is left empty.
    if (name == QLatin1String("Unknown Tag & Data") || name == QLatin1String("PrivateCreator"))
        name.clear();
    a.setFound(QString::fromLatin1(DcmVR(vr).getVRName()), name, values);
    return a;
}

LibAttribute LibAttributes::Item(quint16 group, quint16 element) const
{
    if (!m_item)
        return LibAttribute(group, element);
    DcmElement *el = nullptr;
    // OFFalse keeps the search at the top level of the item; elements inside sequences are not
    // found.
    if (m_item->findAndGetElement(DcmTagKey(group, element), el, OFFalse).bad() || !el)
        return LibAttribute(group, element);
    return snapshot(el, charsetOf(m_item));
}

bool LibAttributes::Exists(quint16 group, quint16 element) const
{
    return m_item && m_item->tagExists(DcmTagKey(group, element), OFFalse);
}

// Works in steps: choose the VR, create the element, convert the value, insert. The item is
// touched in the last step, so a value that does not fit leaves the old element in place.
void LibAttributes::Add(quint16 group, quint16 element, const QVariant &value)
{
    if (!m_item)
        throw LibError(LibError::InvalidArgument, QStringLiteral("No data set"));
    // Comes before the dictionary lookup, so the VR of these elements never depends on the type of
    // the value.
    if (displayStateKind(group, element)) {
        putDisplayStateElement(m_item, group, element, value);
        return;
    }
    const DcmTagKey key(group, element);
    if (key == DCM_PixelData)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Pixel data cannot be set as an attribute"));
    DcmTag tag(key);
    DcmEVR vr = tag.getEVR();
    // UN counts as unknown too, so that the type of the value can choose a more useful VR.
    const bool known = vr != EVR_UNKNOWN && vr != EVR_UNKNOWN2B && vr != EVR_UN;
    // An empty value skips the conversion and inserts an element of zero length.
    const bool empty = value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
    if (!known) {
        // Not in the dictionary: the value's type chooses the VR.
        switch (value.typeId()) {
        case QMetaType::Double: case QMetaType::Float: vr = EVR_FD; break;
        case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort: case QMetaType::UInt:
        case QMetaType::LongLong: case QMetaType::Bool: vr = EVR_SL; break;
        case QMetaType::QByteArray: vr = EVR_OB; break;
        default: vr = EVR_LO; break;
        }
        tag.setVR(DcmVR(vr));
    }
    DcmElement *el = nullptr;
    if (DcmItem::newDicomElementWithVR(el, tag).bad() || !el)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot create attribute (%1,%2)")
                       .arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')));
    OFCondition c = EC_Normal;
    if (!empty) {
        // Raw bytes are copied as they are when the VR is neither text nor number; otherwise they
        // take the text route below.
        if (value.typeId() == QMetaType::QByteArray && !isStringVR(vr) && !isBinaryNumberVR(vr)) {
            const QByteArray b = value.toByteArray();
            c = el->putUint8Array(reinterpret_cast<const Uint8 *>(b.constData()), unsigned(b.size()));
        } else if (vr == EVR_SQ) {
            // A sequence cannot be made from a single value; SetSequence builds one from items.
            c = EC_IllegalCall;
        } else {
            // Numbers pass through text as well, since DCMTK's putString parses it for the binary
            // VRs.
            QString text;
            switch (value.typeId()) {
            // Ten significant digits suit DS: "-1.234567891e-05" takes exactly 16 characters.
            // Elsewhere 17 digits let a double survive the trip through text unchanged.
            case QMetaType::Double: case QMetaType::Float:
                // DS holds at most 16 characters.
                text = vr == EVR_IS ? QString::number(std::lround(value.toDouble()))
                                    : QString::number(value.toDouble(), 'g', vr == EVR_DS ? 10 : 17);
                break;
            case QMetaType::Bool:
                text = QString::number(value.toBool() ? 1 : 0);
                break;
            default:
                text = value.toString();
                if (vr == EVR_IS || isBinaryNumberVR(vr)) {
                    // Integers handed over as text with a fraction are rounded for integer VRs.
                    QStringList parts = text.split(QLatin1Char('\\'));
                    // Each value is rounded by itself: for US, "12.6\3" becomes "13\3". FL and FD
                    // keep their fractions.
                    for (QString &p : parts) {
                        double d;
                        if ((vr == EVR_IS || (vr != EVR_FL && vr != EVR_FD)) && p.contains(QLatin1Char('.')) && parseNumber(p, d))
                            p = QString::number(std::lround(d));
                    }
                    text = parts.join(QLatin1Char('\\'));
                }
                break;
            }
            if (isStringVR(vr)) {
                // Passed with its length, in the item's character set. The other VRs take plain
                // Latin-1 below.
                const QByteArray bytes = DicomCharset::encodeFor(m_item, text);
                c = el->putString(bytes.constData(), Uint32(bytes.size()));
            } else {
                c = el->putString(text.toLatin1().constData());
            }
        }
    }
    if (c.bad()) {
        // Until insert succeeds, el belongs to this method and must be freed before throwing.
        delete el;
        throw LibError(LibError::InvalidArgument, QStringLiteral("Value %1 does not fit (%2,%3): %4")
                       .arg(value.toString()).arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0'))
                       .arg(QString::fromLatin1(c.text())));
    }
    if (m_item->insert(el, true).bad()) {
        delete el;
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot insert attribute"));
    }
}

// The sequence is completed before it replaces anything, so an exception from a nested Add leaves
// the item as it was and the smart pointers free the unfinished parts.
void LibAttributes::SetSequence(quint16 group, quint16 element, const QVector<QVector<Value>> &items)
{
    if (!m_item)
        throw LibError(LibError::InvalidArgument, QStringLiteral("No data set"));
    const DcmTagKey key(group, element);
    if (DcmTag(key).getEVR() != EVR_SQ)
        throw LibError(LibError::InvalidArgument, QStringLiteral("(%1,%2) is no sequence")
                       .arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')));
    auto seq = std::make_unique<DcmSequenceOfItems>(DcmTag(key));
    for (const QVector<Value> &values : items) {
        auto item = std::make_unique<DcmItem>();
        LibAttributes inner(item.get());
        for (const Value &v : values)
            inner.Add(v.group, v.element, v.value);
        if (seq->append(item.get()).bad())
            throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot add a sequence item"));
        // seq owns the item once append has succeeded. Releasing earlier would leak it on failure,
        // and not releasing it would delete it twice.
        item.release();
    }
    if (m_item->insert(seq.get(), true).bad())
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot set the sequence"));
    // The same handover, now from this method to m_item.
    seq.release();
}

bool LibAttributes::Remove(quint16 group, quint16 element)
{
    if (!m_item)
        return false;
    // DCMTK's remove detaches the element and passes ownership to the caller, hence the delete
    // below. False means that there was nothing to remove.
    DcmElement *el = m_item->remove(DcmTagKey(group, element));
    if (!el)
        return false;
    delete el;
    return true;
}

// Lists the top level in the item's order. A sequence appears as one present attribute without
// values.
QVector<LibAttribute> LibAttributes::All() const
{
    QVector<LibAttribute> out;
    if (!m_item)
        return out;
    const QString charset = charsetOf(m_item);
    const unsigned long n = m_item->card();
    out.reserve(int(n));
    for (unsigned long i = 0; i < n; ++i) {
        DcmElement *el = m_item->getElement(i);
        if (el)
            out.append(snapshot(el, charset));
    }
    return out;
}

int LibAttributes::Count() const
{
    // Counts top-level elements, and gives 0 when there is no item.
    return m_item ? int(m_item->card()) : 0;
}
