#pragma once
#include "cleanupselection.h"
#include <QString>
#include <QStringList>
#include <optional>

// The database and file steps of the clean-up of old images, without any window. Every step
// works on the open connection of ImageDatabase and reports a failure as a number and a text.
namespace ImageCleanUp {

struct Error
{
    int number = 0;
    QString text;
};

// The number that a count statement gives in its first column.
std::optional<qint64> count(const CleanUpQuery &query, Error *error);

// The InstanceUID of every row that a selection statement gives, in its order.
std::optional<QStringList> instanceUids(const CleanUpQuery &query, Error *error);

// Deletes one stored image: its DICOM file "<uid>.dcm" and its preview "<uid>.jpg" in the
// image storage directory storeDir and its rows of Images (StoredImages::deleteImage: neither
// the file nor the row is left without the other, whichever step fails). A missing file is no
// failure. A read-only file keeps everything of the image; so does a UID that names no file of
// the store.
bool deleteImage(const QString &uid, const QString &storeDir, Error *error);

// Deletes every Patient row whose patient ID no image carries. The count of deleted rows goes
// to *deleted. Stops at the first failure; the rows deleted so far stay deleted.
bool deletePatientsWithoutImages(Error *error, int *deleted = nullptr);

} // namespace ImageCleanUp
