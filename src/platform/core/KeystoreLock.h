#pragma once

#include <sys/types.h>

#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace files {
struct ResolvedName;
}

// Keeps other processes away from a keystore file while this one has it open:
// an exclusive flock(2) on the file itself, through a descriptor of its own.
// The lock belongs to the file, not to a name of it, so hard links, symbolic
// links and every other spelling of one file are one keystore; and the kernel
// drops it when its process ends, however it ends, so no lock outlives its
// holder. Within one process the lock is shared: every holder of one file
// holds the same lock, released with the last.
//
// flock locks live apart from the POSIX record locks SQLite takes. Closing any
// descriptor of a file drops every record lock this process holds on it,
// SQLite's included, though: so the lock's descriptor is closed only once no
// connection has the file open (the connections hold the lock), and no other
// descriptor of a held file is opened here to be closed again.
class KeystoreLock {
  public:
    // Takes the lock of the file, or throws IOException saying why not (open in
    // another copy of the application, no such file, or no permission).
    static std::shared_ptr<KeystoreLock> Acquire(const QString& file);
    // The lock of the file when nobody holds it, this process included; null when
    // someone does, or the file cannot be locked. For clearing away files that
    // an ended process left: while the lock is held, no one else takes it.
    static std::shared_ptr<KeystoreLock> AcquireUnheld(const QString& file);
    // Creates the file (owner-only, empty) and locks it before any other
    // process can: null when the name is taken, or another process locked the
    // new file first (it is clearing it away). Throws IOException when the
    // folder cannot take the file.
    static std::shared_ptr<KeystoreLock> CreateLocked(const QString& file);
    // True when another process holds the lock of the file now.
    static bool HeldElsewhere(const QString& file);
    // True when the file is an open keystore, in this process or another.
    static bool HeldAnywhere(const QString& file);
    // True when this process holds the lock of the file (a connection of it may
    // have the file open); no descriptor of the file is opened to tell.
    static bool HeldInThisProcess(const QString& file);
    // The lock file that earlier versions kept beside a keystore (".<name>.lock").
    // It keeps no one out; opening the keystore removes it, when the file under
    // that name is what such a lock file was (a small file, no database) and no
    // process holds it.
    static QString OldLockPath(const QString& file);
    static void RemoveOldLock(const QString& file);
    // The same, beside a name followed already (files::Resolve).
    static void RemoveOldLock(const files::ResolvedName& name);

    // True when the name leads to the file this lock is on now.
    bool Holds(const QString& file) const;
    // The device and inode of the file this lock is on.
    std::pair<dev_t, ino_t> Id() const { return mId; }

    ~KeystoreLock();
    KeystoreLock(const KeystoreLock&) = delete;
    KeystoreLock& operator=(const KeystoreLock&) = delete;

  private:
    using FileId = std::pair<dev_t, ino_t>;
    KeystoreLock(FileId id, int descriptor);
    static std::shared_ptr<KeystoreLock> HeldHere(const FileId& id);
    // Acquire's work; with `unheldOnly`, null instead of a lock held here or an
    // exception for one held elsewhere.
    static std::shared_ptr<KeystoreLock> Take(const QString& file, bool unheldOnly);
    // A descriptor of a held file opened by a lookup: kept open until the lock
    // goes, since closing it would drop SQLite's record locks on the file.
    void Keep(int descriptor);

    FileId mId;
    std::vector<int> mDescriptors;
};
