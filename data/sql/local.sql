-- Schema of the local image database; the build turns it into defaultlocal.mdb.
-- Text compares without regard to case. Dates are ISO text ("yyyy-MM-dd", "HH:mm:ss").
-- A yes/no column holds -1 for yes and 0 for no, whatever number is written into it.

-- One row per patient. PATID alone is not unique: with "UniquePatientID" at 0 two patients
-- may share an ID and differ in their names.
CREATE TABLE Patient (
  ID INTEGER PRIMARY KEY,
  PATID TEXT COLLATE NOCASE NOT NULL,
  LastName TEXT COLLATE NOCASE,
  FirstName TEXT COLLATE NOCASE,
  Birthdate TEXT COLLATE NOCASE,
  Sex TEXT COLLATE NOCASE
);

-- One row per stored image file. PatientLastName and PatientFirstName keep the names the patient
-- rows showed when the image was added, so that an image of one of several patients sharing an
-- ID is shown with its own patient.
CREATE TABLE Images (
  ID INTEGER PRIMARY KEY,
  FKeyPatID1 TEXT COLLATE NOCASE,
  Accessionnumber TEXT COLLATE NOCASE,
  Bodypart TEXT COLLATE NOCASE,
  InstanceUID TEXT COLLATE NOCASE,
  StudyDate TEXT COLLATE NOCASE,
  ImageTime TEXT COLLATE NOCASE,
  Archived INTEGER DEFAULT 0,
  PatientLastName TEXT COLLATE NOCASE,
  PatientFirstName TEXT COLLATE NOCASE
);

CREATE INDEX idx_patient_patid ON Patient (PATID, LastName, FirstName);
CREATE INDEX idx_patient_names ON Patient (LastName, FirstName, PATID);
CREATE INDEX idx_images_patid ON Images (FKeyPatID1);
CREATE INDEX idx_images_uid ON Images (InstanceUID);
CREATE INDEX idx_images_studydate ON Images (StudyDate);

-- Yes/no: any non-zero number (or "true"/"yes"/"on") reads back as -1, anything else as 0.
CREATE TRIGGER images_archived_insert AFTER INSERT ON Images
WHEN NEW.Archived IS NOT 0 AND NEW.Archived IS NOT -1
BEGIN
  UPDATE Images SET Archived =
    CASE WHEN typeof(NEW.Archived) IN ('integer', 'real') THEN -1
         WHEN lower(trim(NEW.Archived)) IN ('true', 'yes', 'on') THEN -1
         ELSE 0 END
  WHERE ID = NEW.ID; END;

CREATE TRIGGER images_archived_update AFTER UPDATE OF Archived ON Images
WHEN NEW.Archived IS NOT 0 AND NEW.Archived IS NOT -1
BEGIN
  UPDATE Images SET Archived =
    CASE WHEN typeof(NEW.Archived) IN ('integer', 'real') THEN -1
         WHEN lower(trim(NEW.Archived)) IN ('true', 'yes', 'on') THEN -1
         ELSE 0 END
  WHERE ID = NEW.ID; END;

-- Every image exactly once, also when its patient row is missing (names then empty). Its patient
-- is the row with its ID and the names it was added under, else the first row with its ID.
CREATE VIEW view_images AS
SELECT i.ID AS ImageID,
       i.FKeyPatID1 AS FKeyPatID1,
       i.Accessionnumber AS Accessionnumber,
       i.Bodypart AS Bodypart,
       i.InstanceUID AS InstanceUID,
       i.StudyDate AS StudyDate,
       i.ImageTime AS ImageTime,
       i.Archived AS Archived,
       p.PATID AS PATID,
       IFNULL(p.LastName, '') AS LastName,
       IFNULL(p.FirstName, '') AS FirstName,
       IFNULL(p.Birthdate, '') AS Birthdate,
       IFNULL(p.Sex, '') AS Sex
FROM Images i
LEFT JOIN Patient p ON p.ID = IFNULL(
  (SELECT q.ID FROM Patient q
    WHERE q.PATID = i.FKeyPatID1 AND q.LastName = i.PatientLastName AND q.FirstName = i.PatientFirstName
    ORDER BY q.ID LIMIT 1),
  (SELECT q.ID FROM Patient q WHERE q.PATID = i.FKeyPatID1 ORDER BY q.ID LIMIT 1));
