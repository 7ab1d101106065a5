#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/database/DatabaseException.h"
#include "platform/database/RowSet.h"

class KeystoreLock;
namespace enginecalls {
struct TakenJournal;
}  // namespace enginecalls
namespace files {
struct TemporaryCopy;
class FolderDescriptor;
struct ResolvedName;
}  // namespace files
struct sqlite3;
struct sqlite3_stmt;

// One connection to a keystore database over SQLCipher: in memory when it has no
// file, otherwise the file, encrypted as a whole when it has a key. A connection
// to a file holds the file's KeystoreLock from before it opens the file until
// after it has closed it, so other processes stay away meanwhile.
//
// Keys have the form "aes256:" followed by the password; the empty key means an
// unencrypted database. The password reaches SQLCipher only through its key
// functions or bound parameters, never inside SQL text.
class SQLiteDatabase {
  public:
    SQLiteDatabase();
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    QString DatabaseFile() const { return mFile; }
    void SetDatabaseFile(const QString& path) { mFile = path; }
    QString EncryptionKey() const { return mKey; }
    void SetEncryptionKey(const QString& key) { mKey = key; }
    bool IsConnected() const { return mHandle != nullptr; }
    // The file's name as the last connecting followed it (files::Resolve), for
    // the looks that go on after it; empty without a file.
    const files::ResolvedName& ResolvedFile() const { return *mResolved; }
    // The name as the checks before connecting followed it a moment ago: the
    // next connecting takes it instead of following the name again, when it is
    // still the file's name. Taken once; a later connecting follows anew.
    void UseResolvedFile(const files::ResolvedName& name);
    // How long a statement waits for another connection's write lock before it
    // fails with SQLITE_BUSY; applied when connecting.
    void SetBusyTimeout(int milliseconds);

    // A look at a database before anything is written to it; it refuses the
    // database by throwing.
    using Look = std::function<void(SQLiteDatabase&)>;

    // Opens the database (an existing file, or an empty database in memory) and
    // reads from it once, so that a wrong or missing key, or a file that is not a
    // database, fails here. Reconnects when already connected. Throws
    // DatabaseException, or IOException when another process holds the file.
    //
    // `look`, when given, sees the database before opening it can write to the
    // file: when a journal lies beside the file or beside another name of it
    // (opening plays it in), it looks at a copy of the file with those journals
    // played in instead, and a refusal leaves the file, its journals and their
    // index as they were. Without a journal, opening writes nothing; the
    // caller looks at the connection itself.
    void Connect(const Look& look = {});
    // Creates a new, empty database file (owner-only) and connects to it.
    void CreateDatabase();
    void Close();

    // Runs the statement, binding the k-th value to ?k. Without values the text may
    // hold several statements; rows that a statement returns are ignored.
    void ExecuteSQL(const QString& sql, const QVariantList& values = {});
    RowSet SelectSQL(const QString& sql, const QVariantList& values = {});
    // The first column of every row as text (a null as ""), for long lists of
    // one column, where a RowSet's rows cost more than the query.
    QStringList SelectTexts(const QString& sql, const QVariantList& values = {});

    // Copies the whole database into the destination connection, which must be an
    // empty database; the copy is readable with the destination's own key.
    void BackUp(SQLiteDatabase& destination);

    // Encrypts the open database with the key, or changes its key: a copy under
    // the key replaces the file (SaveCopy), and the connection goes on with it.
    void Encrypt(const QString& key);
    // Removes the encryption of the open database the same way; harmless when it
    // is not encrypted.
    void Decrypt();

    // The file a save put in its target's place: its lock, held from the copy's
    // making until a connection has the file, and a name that leads to it
    // where it was put (through the folder the copy was written in), for when
    // the target's name has come to lead elsewhere meanwhile.
    struct PlacedFile {
        std::shared_ptr<KeystoreLock> lock;
        QString at;
        // The name it was put in place by, read through a descriptor of its
        // folder (held here): where the file is now, wherever that folder has
        // been moved since.
        std::shared_ptr<files::FolderDescriptor> folder;
        QString inFolder;
        // Where the file is now: that folder's path read back from its
        // descriptor and the name, while that name leads to the file itself;
        // empty when where it is cannot be told (another file has taken the
        // name, the file was moved or removed).
        QString Where() const;
    };
    // A save that put its copy in the target's place, after which the
    // connection could not go on with the new file: Message() says why not,
    // `where` where that file is now.
    class NotReopenedException : public RuntimeException {
      public:
        NotReopenedException(const RuntimeException& cause, QString where)
            : RuntimeException(cause.Message(), cause.ErrorNumber()), where(std::move(where)) {}
        QString where;
    };

    // Writes the whole database under `key` to a temporary copy beside `target`,
    // checks that it reads back with the key and puts it in the target's place,
    // so a failure never costs the file that was there, and no copy is left
    // behind. When the target is this connection's own file, the connection
    // goes on with the new file and key; after a failure, with the old ones,
    // unless the new file was put in place already: then NotReopenedException.
    // Refused before anything is written when a side name of the target holds
    // what the engine must not take for the file's own (FindForeignSideFile):
    // the target's side files go with it, and only the engine's own may.
    PlacedFile SaveCopy(const QString& target, const QString& key);
    // Connects, as a keystore connects, to the file a save put in place, under
    // the connection's own name: by that name while it leads to that file,
    // otherwise (also when it comes to lead elsewhere before the engine opens
    // it) where the file is now (PlacedFile::Where). Another file under the
    // name is refused before the engine opens it.
    void ConnectToPlaced(const PlacedFile& placed);

    // Every statement text this connection runs is passed to the handler first
    // (tests watch the order of statements with it).
    void SetTraceHandler(std::function<void(const QString&)> handler) { mTrace = std::move(handler); }

    // Makes LIKE, with and without ESCAPE, our matcher on a handle (every
    // connection has it; the benchmark sets it on a handle of its own, to time
    // it beside the engine's LIKE). Returns the engine's result code.
    static int UseOurLike(sqlite3* handle);

    // The key for a password: "aes256:" and the password; "" for no password.
    static QString KeyForPassword(const QString& password);
    // The password part of a key: what follows "aes256:".
    static QByteArray PasswordOfKey(const QString& key);

    // True when the file on disk is what the key says: encrypted (not readable as
    // plain SQLite) when the key is not empty, plain otherwise, and readable with
    // the key.
    static bool FileMatchesKey(const QString& path, const QString& key);
    // Why the engine cannot keep a database under the name, in words that
    // finish a sentence; empty when it can. The system must be able to follow
    // the name (files::UnreachableReason, which says why not); the name, made
    // whole as the engine makes it, must leave room for its rollback journal's
    // full name (the reason names that path and its length: the folder may be
    // what is too long), and its last part for its journals' names in a folder
    // entry ("the name is too long: ..."). `created`: a new file, or one the
    // engine writes through its rollback journal, which needs that journal's
    // name too.
    static QString UnusableNameReason(const QString& path, bool created);
    static QString UnusableNameReason(const files::ResolvedName& name, bool created);
    // A file at a side name that the engine must not take for the file's own:
    // its path, what goes there ("write-ahead journal", ...) and why it is not
    // that, in words that finish a sentence ("it is a folder").
    struct ForeignSide {
        QString path;
        QString what;
        QString reason;
    };
    // The first file that lies at a side name, beside the file the name leads
    // to or beside another name of it whose journal opening plays in, and is
    // not the engine's own: a symbolic link (it would write through it), a
    // folder or anything but a regular file, or a regular file that plainly is
    // no journal or index of the engine's (a database of its own, or a file
    // whose header is none of theirs). The index is read only while this
    // process does not hold the file's lock.
    static std::optional<ForeignSide> FindForeignSideFile(const QString& file);
    static std::optional<ForeignSide> FindForeignSideFile(const files::ResolvedName& name);
    // The first file at the write-ahead journal's or the index's name beside
    // this connection's own open file that the engine does not have open:
    // moved over the engine's own, or put there once that was removed. The
    // engine's own are open from its first read to its closing; the index is
    // not read meanwhile, so no look at its bytes tells.
    std::optional<ForeignSide> SideFileNotOpenHere() const;
    // Refuses the opening (IOException, naming the side file and what to do)
    // of a file that FindForeignSideFile finds such a file for. Nothing is
    // changed.
    static void RefuseForeignSideFiles(const QString& file);
    static void RefuseForeignSideFiles(const files::ResolvedName& name);
    // A new mark for a keystore file, kept in its header's application id: a
    // number above 0, drawn at random. Each copy a save writes gets one of its
    // own, and a keystore connection gives a file without one (made from an
    // empty file, or by an earlier build) its own, so that a write-ahead
    // journal, whose frames of the first page carry it, tells whose it is.
    static qint64 NewFileMark();
    // True when the file begins as a plain (unencrypted) SQLite database does.
    static bool IsPlainDatabaseFile(const QString& path);
    // True when the file is a plain SQLite database kept with a rollback
    // journal, which opening it as a keystore turns to the write-ahead journal
    // through a rollback journal. An encrypted file tells only its key.
    static bool IsPlainRollbackJournalFile(const QString& path);

  private:
    void Open(bool create, const Look& look);
    // Looks at a copy of the file as opening will leave it, with the journals
    // that opening plays in (those of `otherNames`, then the name's own), and
    // gives those journals as the look took them. Refuses a journal that is not
    // the file's own: a plain file's write-ahead journal by its frames before
    // it is played in, any journal by a check of every page of the copy after
    // the look (whose own refusal says more of a schema).
    std::vector<enginecalls::TakenJournal> LookAtCopy(const Look& look, const QStringList& otherNames) const;
    // The journals that opening plays in, each as it is now. Both run within
    // Open, on the name it followed.
    std::vector<enginecalls::TakenJournal> JournalsNow(const QStringList& otherNames) const;
    // Refuses the opening when the journal is no longer what the look took.
    void RequireAsTaken(const enginecalls::TakenJournal& taken) const;
    void ConfigureCipher();
    // The engine's settings every connection gets.
    void ApplySettings();
    void Check(int result) const;
    // Throws DatabaseException with the engine's code and text (for a busy file,
    // a text that says another program is writing it).
    [[noreturn]] void Raise(int result) const;
    void RequireConnected() const;
    void Trace(const QString& sql) const;
    void CopyTo(const QString& path, const QString& key);
    qint64 UserVersion();
    static void RefuseForeignSideFiles(const files::ResolvedName& name, const QStringList& otherNames);
    // Connects again to the file with the key, as a keystore connects.
    void Reconnect();
    // Reconnects to `file` (where the connection's file is now) and keeps the
    // name it was given.
    void ReconnectAt(const QString& file);
    // The steps of SaveCopy: the copy written under the key and checked, then
    // put in the target's place (by the descriptor of the copy's folder) while
    // the name there is still the file `replaced` is on (null for a new name)
    // and what lies at its side names is the engine's own.
    void WriteVerifiedCopy(const files::TemporaryCopy& copy, const QString& key,
                           const std::function<void()>& checkReplaced);
    PlacedFile PutCopyInPlace(files::TemporaryCopy& copy, const QString& target, bool ownFile,
                              const QString& key, const std::shared_ptr<KeystoreLock>& replaced);
    // The copy's way into the target's place: its looks, the removal of the
    // target's side files and the rename (SQLiteDatabaseFiles.cpp).
    class Placement;
    // After a copy that did not take its place: the copy goes, the connection
    // goes on with its old file (under its own lock) where it is, and the
    // refusal says why (IOException).
    [[noreturn]] void GoOnWithTheOldFile(const Placement& placement,
                                         const std::shared_ptr<KeystoreLock>& ownLock, int error);
    // After the rename: the new file flushed into its folder, and the
    // connection (for its own file) on it under the new key.
    PlacedFile GoOnWithTheNewFile(const Placement& placement, const QString& key);
    // The compiled form of a query, prepared now or kept from an earlier call.
    // It stays owned by the connection and is reset by the caller after use.
    sqlite3_stmt* PreparedQuery(const QByteArray& text);
    void FinalizeQueries();

    QString mFile;
    QString mKey;
    std::unique_ptr<files::ResolvedName> mResolved;
    // Given by UseResolvedFile, until the next connecting takes it.
    std::unique_ptr<files::ResolvedName> mFollowed;
    sqlite3* mHandle = nullptr;
    // The lock of the file while the connection has it open.
    std::shared_ptr<KeystoreLock> mLock;
    // While set, connecting reaches only the file this lock is on
    // (ConnectToPlaced).
    std::shared_ptr<KeystoreLock> mRequired;
    // The queries of SelectSQL, compiled once, by their text; the most recently
    // used last. The lists run the same few queries on every refresh, and
    // compiling one costs about as much as running it. All are finalized before
    // the connection closes, so that closing really closes the file.
    std::vector<std::pair<QByteArray, sqlite3_stmt*>> mQueries;
    int mBusyTimeout = 5000;
    std::function<void(const QString&)> mTrace;
};
