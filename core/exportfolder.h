#pragma once
#include <QString>
#include <QStringList>

// The working folder "Export" of the program folder at exit. It holds the working copies of the
// displayed image, the exported and the temporary files of the viewer and the printing (for
// example "secondary.dcm", "roi.dcm"); nothing in it outlives the run.
namespace ExportFolder {

// True for the name of an image file that belongs in the image store: a valid SOP Instance UID
// followed by ".dcm" (the ending in any case).
bool IsStoredImageName(const QString &fileName);

// Moves every image file of exportDir named by a valid UID into storeDir as "<uid>.dcm", when
// the store has no file of that name yet; it never replaces a stored file. Temporary files
// (any other name) stay for EmptyFolder. Returns the paths that could not be moved (the reason
// is logged); they are kept, so that no image is lost.
QStringList ReturnStrayImages(const QString &exportDir, const QString &storeDir);

// Deletes every file of the folder, read-only ones included, except the paths in keep;
// sub-folders stay. A missing folder is no failure.
void EmptyFolder(const QString &folder, const QStringList &keep = {});

} // namespace ExportFolder
