-- Language database GUI/guilang.dat: one row per text, one text column per language.
-- The rows come from the tables beside this file (tblComponents.tsv, tblTitles.tsv, tblMessages.tsv).
-- Keys compare without regard to case.
CREATE TABLE tblComponents (ComponentName TEXT COLLATE NOCASE NOT NULL PRIMARY KEY, DeutschValue TEXT, EnglishValue TEXT, SvenskaValue TEXT);
CREATE TABLE tblTitles (ComponentName TEXT COLLATE NOCASE NOT NULL PRIMARY KEY, DeutschValue TEXT, EnglishValue TEXT, SvenskaValue TEXT);
CREATE TABLE tblMessages (ID INTEGER NOT NULL PRIMARY KEY, DeutschValue TEXT, EnglishValue TEXT, SvenskaValue TEXT);
