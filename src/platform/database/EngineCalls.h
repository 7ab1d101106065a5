#pragma once

// What the connection (SQLiteDatabase.cpp) and the work on its files
// (SQLiteDatabaseFiles.cpp) share of their calls into the engine; for those two
// files only.

#include <sqlite3.h>

#include <QByteArray>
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

// A journal beside a file as the look before opening took it: where it lies,
// what it is for the file ("write-ahead journal", ...), and the file and bytes
// it was then; `present` false when nothing lay there. Opening plays in only
// a journal that is still what was taken.
struct TakenJournal {
    QString path{};
    QString what{};
    bool present = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    QByteArray digest{};  // SHA-256 of the bytes
    bool SameAs(const TakenJournal& other) const {
        return present == other.present && device == other.device && inode == other.inode &&
               size == other.size && digest == other.digest;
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
