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
-- ID keeps its own patient. PatientKey is the image's patient row: the row with its ID and those
-- names, else the first row with its ID, else none. The triggers below keep it so.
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
  PatientFirstName TEXT COLLATE NOCASE,
  PatientKey INTEGER
);

CREATE INDEX idx_patient_patid ON Patient (PATID, LastName, FirstName);
CREATE INDEX idx_patient_names ON Patient (LastName, FirstName, PATID, Birthdate, Sex);
CREATE INDEX idx_images_patid ON Images (FKeyPatID1);
CREATE INDEX idx_images_uid ON Images (InstanceUID);
CREATE INDEX idx_images_studydate ON Images (StudyDate);
CREATE INDEX idx_images_patientkey ON Images (PatientKey);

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

-- The patient row of an image, whenever the image or the patient rows change.
CREATE TRIGGER images_patient_insert AFTER INSERT ON Images
WHEN NEW.PatientKey IS NULL
BEGIN
  UPDATE Images SET PatientKey = IFNULL(
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 AND q.LastName = Images.PatientLastName
      AND q.FirstName = Images.PatientFirstName ORDER BY q.ID LIMIT 1),
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 ORDER BY q.ID LIMIT 1))
  WHERE ID = NEW.ID; END;

CREATE TRIGGER images_patient_update AFTER UPDATE OF FKeyPatID1, PatientLastName, PatientFirstName ON Images
BEGIN
  UPDATE Images SET PatientKey = IFNULL(
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 AND q.LastName = Images.PatientLastName
      AND q.FirstName = Images.PatientFirstName ORDER BY q.ID LIMIT 1),
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 ORDER BY q.ID LIMIT 1))
  WHERE ID = NEW.ID; END;

CREATE TRIGGER patient_images_insert AFTER INSERT ON Patient
BEGIN
  UPDATE Images SET PatientKey = IFNULL(
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 AND q.LastName = Images.PatientLastName
      AND q.FirstName = Images.PatientFirstName ORDER BY q.ID LIMIT 1),
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 ORDER BY q.ID LIMIT 1))
  WHERE FKeyPatID1 = NEW.PATID; END;

CREATE TRIGGER patient_images_update AFTER UPDATE OF PATID, LastName, FirstName ON Patient
BEGIN
  UPDATE Images SET PatientKey = IFNULL(
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 AND q.LastName = Images.PatientLastName
      AND q.FirstName = Images.PatientFirstName ORDER BY q.ID LIMIT 1),
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 ORDER BY q.ID LIMIT 1))
  WHERE PatientKey = OLD.ID OR FKeyPatID1 = NEW.PATID; END;

CREATE TRIGGER patient_images_delete AFTER DELETE ON Patient
BEGIN
  UPDATE Images SET PatientKey = IFNULL(
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 AND q.LastName = Images.PatientLastName
      AND q.FirstName = Images.PatientFirstName ORDER BY q.ID LIMIT 1),
    (SELECT q.ID FROM Patient q WHERE q.PATID = Images.FKeyPatID1 ORDER BY q.ID LIMIT 1))
  WHERE PatientKey = OLD.ID; END;

-- Every image exactly once with its patient's columns; an image without a patient row stays,
-- its patient columns empty (NULL). Two parts, so that a condition on the patient's columns
-- can be answered from the patient indexes.
CREATE VIEW view_images AS
SELECT i.ID AS ImageID, i.FKeyPatID1 AS FKeyPatID1, i.Accessionnumber AS Accessionnumber,
       i.Bodypart AS Bodypart, i.InstanceUID AS InstanceUID, i.StudyDate AS StudyDate,
       i.ImageTime AS ImageTime, i.Archived AS Archived,
       p.PATID AS PATID, p.LastName AS LastName, p.FirstName AS FirstName,
       p.Birthdate AS Birthdate, p.Sex AS Sex
FROM Patient p JOIN Images i ON i.PatientKey = p.ID
UNION ALL
SELECT i.ID, i.FKeyPatID1, i.Accessionnumber, i.Bodypart, i.InstanceUID, i.StudyDate,
       i.ImageTime, i.Archived, NULL, NULL, NULL, NULL, NULL
FROM Images i WHERE i.PatientKey IS NULL;
