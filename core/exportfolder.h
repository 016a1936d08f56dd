#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The working folder "Export" of the program folder at exit. It holds the working copies of the
// displayed image, the exported and the temporary files of the viewer and the printing (for
// example "secondary.dcm", "roi.dcm"); nothing in it outlives the run.
namespace ExportFolder {

// True for the name of an image file that belongs in the image store: a valid SOP Instance UID
// followed by ".dcm" (the ending in any case).
bool IsStoredImageName(const QString &fileName);

// Whether an image (by its UID) has its database row; nothing when that cannot be told.
using RowCheck = std::function<std::optional<bool>(const QString &uid)>;

// The working copies of exportDir (image files named by a valid UID) at exit. A copy whose
// stored file "<uid>.dcm" is missing in storeDir goes into the store, unless hasRow says that
// the image has no row any more (a deleted image, never written back: the copy goes with the
// rest). A copy newer than its stored file is one whose move back failed: it is kept, so that
// the next start puts it back. Any other copy of a stored image goes with the rest, and
// temporary files (any other name) stay for EmptyFolder. Returns the paths that are kept; they
// are logged, so that no image is lost.
QStringList ReturnStrayImages(const QString &exportDir, const QString &storeDir, const RowCheck &hasRow = {});

// Deletes every file of the folder, read-only ones included, except the paths in keep;
// sub-folders stay. A missing folder is no failure.
void EmptyFolder(const QString &folder, const QStringList &keep = {});

} // namespace ExportFolder
