#pragma once
#include <QString>
#include <optional>

// A stored image is its file "<uid>.dcm" in the image store together with its Images row. These
// steps keep the two together: a deleted image is never written back, and a deletion leaves
// neither the file without its row nor the row without its file, whichever step fails.
// An image's UID names its files "<uid>.dcm" and "<uid>.jpg" in the store.
namespace StoredImages {

struct Error
{
    int number = 0;
    QString text;
};

// Whether Images has a row for uid; nothing when the database cannot tell (no file, cannot be
// opened, busy, a failed statement).
std::optional<bool> hasRow(const QString &uid);

// True when the image read from storedFile has been deleted since: its stored file is gone.
// Every deletion takes the file away first and its rows after it (deleteImage), so a row that is
// gone while the file is still there is no deletion: that file only lacks its row, keeps its
// display state and gets its row at the next start. An image not read from a file ("") counts
// as not deleted.
bool wasDeleted(const QString &storedFile);

// The name a file of the store carries while its image is being deleted: "." + name +
// ".deleting" in the same folder. The start-up finishes or undoes such a deletion.
QString deletingName(const QString &path);
// The stored file name ("<uid>.dcm") of a deleting name; "" for any other name.
QString storedNameOfDeleting(const QString &fileName);

// Deletes one stored image: its DICOM file "<uid>.dcm", its preview "<uid>.jpg" in storeDir and
// its rows of Images, on the open connection of ImageDatabase. The DICOM file is first renamed
// to its deleting name, then the rows are deleted, then the files. When the rows cannot be
// deleted the file gets its name back and everything stays. A missing file is no failure. A UID
// that would name a file outside the store (a separator, a leading ".") keeps the whole image, and so does a read-only file unless
// readOnly says Delete. True when the image is gone; *error may then name a file that is left
// under its deleting name for the next start.
enum class ReadOnlyFiles { Keep, Delete };
bool deleteImage(const QString &uid, const QString &storeDir, Error *error, ReadOnlyFiles readOnly = ReadOnlyFiles::Keep);

} // namespace StoredImages
