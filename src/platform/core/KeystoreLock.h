#pragma once

#include <QString>
#include <memory>

// Keeps other processes away from a keystore file while this one has it open:
// a lock file beside it (".<file name>.lock") that names this process. The lock
// of a process that has died is taken over. Within one process the lock is
// shared: every holder of one file holds the same lock, released with the last.
class KeystoreLock {
  public:
    // Takes the lock of the file, or throws IOException saying why not (open in
    // another copy of the application, or a folder where no lock can be made).
    static std::shared_ptr<KeystoreLock> Acquire(const QString& file);
    // True when another process holds the lock of the file now.
    static bool HeldElsewhere(const QString& file);
    // True when the file is an open keystore, in this process or another.
    static bool HeldAnywhere(const QString& file);
    // The path of the lock file of a keystore file.
    static QString LockPath(const QString& file);

    ~KeystoreLock();
    KeystoreLock(const KeystoreLock&) = delete;
    KeystoreLock& operator=(const KeystoreLock&) = delete;

    QString File() const { return mFile; }

  private:
    struct Held;
    KeystoreLock(QString file, std::unique_ptr<Held> held);

    QString mFile;
    std::unique_ptr<Held> mHeld;
};
