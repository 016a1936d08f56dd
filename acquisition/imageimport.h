#pragma once
#include <QString>

// Taking new images into the image store (ImageStorageDir): each is stored as its SOP Instance UID
// with ".dcm", its preview beside it with ".jpg", and gets its Images row.

// Makes a DICOM image of the current patient and study from a picture file (TIFF, JPEG, BMP),
// stores, shows and registers it. Starts a new study when CurrentStudy has none and a new series
// whenever the study changed since the series began. Returns the new image's SOP Instance UID, or
// "" when no image was stored or its row could not be added. The picture itself stays where it is.
QString ImportImage(const QString &path);

// Takes a DICOM file from outside into the store with its own patient and study: stored under its
// SOP Instance UID when that is a valid UID not yet in the store (the file is moved), else under a
// new UID (written anew; the file stays where it is). Adds its strip entry, shows it and adds its
// Images row. True when the image is in the store; false when the file could not be read or stored
// (logged; nothing is lost).
bool ImportDicom(const QString &path, const QString &name);

// The folder of the stored images (Settings().ImageStorageDir, else the program folder's
// "dcmimg"), ending in "/".
QString ImageStoreFolder();
