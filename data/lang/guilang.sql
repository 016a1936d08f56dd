-- Language database; the rows come from the .tsv tables beside this file.
CREATE TABLE tblComponents (ComponentName TEXT COLLATE NOCASE PRIMARY KEY, German TEXT, English TEXT, Swedish TEXT);
CREATE TABLE tblTitles (TitleName TEXT COLLATE NOCASE PRIMARY KEY, German TEXT, English TEXT, Swedish TEXT);
CREATE TABLE tblMessages (MessageID INTEGER PRIMARY KEY, German TEXT, English TEXT, Swedish TEXT);
