#pragma once

// What the connection (SQLiteDatabase.cpp) and the work on its files
// (SQLiteDatabaseFiles.cpp) share of their calls into the engine; for those two
// files only.

#include <sqlite3.h>

#include <QString>

namespace enginecalls {

// Clears the upper halves of the vector registers; every call into the engine
// that may read pages or derive a key starts with it (SQLiteDatabase.cpp says
// why).
void ClearUpperVectorState();
// sqlite3_exec without callback, after ClearUpperVectorState.
int Exec(sqlite3* handle, const char* sql);

// The cipher settings of SQLCipher 3, run on every keyed handle.
extern const char* const kCipherSettings;

// Closes a handle that was opened only to look at a file.
struct HandleGuard {
    sqlite3* handle = nullptr;
    ~HandleGuard() {
        ClearUpperVectorState();
        sqlite3_close(handle);
    }
};

// Plays the write-ahead journal named after `name` into the file: a handle by
// that name reads it in and its closing checkpoints it and removes it. True when
// it was played. The closing of a writable handle checkpoints even when its key
// did not open the file, so the key is tried first on a read-only one: with a
// key that does not open the file nothing is played, and the journal waits for
// the right one.
bool PlayInJournal(const QString& name, const QString& key);

}  // namespace enginecalls
