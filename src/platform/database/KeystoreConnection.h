#pragma once

#include <functional>

class SQLiteDatabase;

// Connects a keystore's connection (its file and key set beforehand; none for a
// keystore in memory), unless it is connected already, and applies the settings
// every keystore connection runs with: foreign keys on, write-ahead journal
// (the key, the pinned cipher settings and the busy timeout come with the
// connection itself). Removes the copies an interrupted save left beside the file.
// Every connection a keystore is read and written through is made here; the
// handles that only look at a file or play a journal in open on their own
// (SQLiteDatabaseFiles.cpp). Throws DatabaseException, or IOException when
// another process has the file open, or the file's name leaves no room for the
// rollback journal through which a file kept with one is turned to the
// write-ahead journal.
//
// `inspect`, when given, looks at the database before anything is written to
// it (the journal mode is stored in the file), and may refuse it by throwing:
// at a copy first when a journal lies beside the file (SQLiteDatabase::Connect),
// then at the connection itself. The file is marked with the name it is
// written by (platform/database/JournalNames.h) only once it is accepted.
void ConnectKeystore(SQLiteDatabase& database, const std::function<void(SQLiteDatabase&)>& inspect = {});
