-- Schema of the local image database; the build turns it into defaultlocal.mdb.
CREATE TABLE Patient (
  PATID TEXT COLLATE NOCASE
);
