#pragma once
#include <QByteArray>
#include <QString>

class DcmItem;

// The character sets of DICOM text. Text goes out as ISO_IR 100 (Latin-1) while everything in
// the data set fits Latin-1, and as ISO_IR 192 (UTF-8) once a text does not; (0008,0005) always
// says which. Text read is decoded by the data set's own Specific Character Set (any set the
// toolkit's conversion knows, code extensions included).
namespace DicomCharset {

// True when every character of text lies in Latin-1.
bool fitsLatin1(const QString &text);

// The data set an item belongs to (the item itself when it is the top).
DcmItem *rootOf(DcmItem *item);
// (0008,0005) of the item's data set, trimmed ("" when there is none).
QString characterSetOf(DcmItem *item);

// Decodes the value bytes of a text element read under the Specific Character Set charset.
// vrIsPersonName: "^" and "=" end a code extension as "\" does. Bytes the set does not explain
// are read as Latin-1, so nothing is dropped.
QString decode(const char *bytes, size_t length, const QString &charset, bool vrIsPersonName = false);

// The bytes under which text is put into an element of item. Prepares the data set first: sets
// ISO_IR 100 when it has no character set yet and the text is not empty, and converts the whole
// data set to UTF-8 (ISO_IR 192) when the text needs it (it does not fit Latin-1, or the data set
// uses a set other than Latin-1 or UTF-8 and the text is not plain ASCII). Throws LibError when the
// data set's texts cannot be converted.
QByteArray encodeFor(DcmItem *item, const QString &text);

} // namespace DicomCharset
