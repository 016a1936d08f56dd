#pragma once
#include <QString>

// Taking new images into the image store (ImageStorageDir): each is stored as its SOP Instance UID
// with ".dcm", its preview beside it with ".jpg", and gets its Images row.

// Makes a DICOM image of the current patient and study from a picture file (TIFF, JPEG, BMP),
// stores, shows and registers it. Starts a new study when CurrentStudy has none and a new series
// whenever the study changed since the series began. Returns the new image's SOP Instance UID, or
// "" when no image was stored or its row could not be added (then no stored file is left behind).
// The picture itself stays where it is; its journal entry stays open until the caller has removed
// it (ImportJournal::end).
// A frame or picture with an exposure side-car (ExposureContext) is imported under the patient and
// study of its exposure, which become the current ones; one without a patient ID is refused ("").
QString ImportImage(const QString &path);

// The study and series rules of a new image: a new study (numbered from 0) when CurrentStudy has
// none, a new series when the study changed since the series began.
void StartStudyAndSeriesWhenNeeded();

// Takes a DICOM file from outside into the store with its own patient and study: stored under its
// SOP Instance UID when that is a valid UID not yet in the store (the file itself), else under a
// new UID (written anew). The image is stored once its file and its Images row are both in place;
// the incoming file is removed only then. Adds its strip entry and shows it. True when the image
// is stored; false when the file could not be read, stored or registered (logged; nothing is
// left in the store and the incoming file stays).
bool ImportDicom(const QString &path, const QString &name);

// True when the last import that failed stopped at a database that another connection held: its
// source stays in place for a later try.
bool ImportCanBeRetried();

// The same for a file the storage server received. While a patient is current and the image
// names another patient (ID or names differ), it is stored and registered under its own patient
// (Patient row when new, Images row) but not shown: the strip, the viewer, the current patient
// and the current study stay. notice then receives the status-bar text naming that patient.
// With no current patient, or for the current patient's own images, it is ImportDicom.
bool ImportReceivedDicom(const QString &path, const QString &name, QString *notice);

// The folder of the stored images (Settings().ImageStorageDir, else the program folder's
// "dcmimg"), ending in "/".
QString ImageStoreFolder();
