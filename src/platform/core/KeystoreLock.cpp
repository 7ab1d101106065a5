#include "platform/core/KeystoreLock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <cerrno>

#include "platform/core/Exceptions.h"
#include "platform/core/Resources.h"

struct KeystoreLock::Held {
    explicit Held(const QString& path) : lock(path) {}
    QLockFile lock;
};

namespace {

// The locks this process holds, by canonical file path.
QHash<QString, std::weak_ptr<KeystoreLock>>& HeldLocks() {
    static QHash<QString, std::weak_ptr<KeystoreLock>> locks;
    return locks;
}

QString OpenElsewhereMessage(const QString& file) {
    return QStringLiteral(
               "\"%1\" is open in another copy of Dravon. Close it there, or work on it in that copy.")
        .arg(QFileInfo(file).fileName());
}

}  // namespace

QString KeystoreLock::LockPath(const QString& file) {
    const QFileInfo info(files::CanonicalPath(file));
    return info.absoluteDir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".lock"));
}

std::shared_ptr<KeystoreLock> KeystoreLock::Acquire(const QString& file) {
    const QString path = files::CanonicalPath(file);
    if (auto held = HeldLocks().value(path).lock()) {
        return held;
    }
    auto held = std::make_unique<Held>(LockPath(path));
    // Only a lock whose process has died is stale, however old it is.
    held->lock.setStaleLockTime(0);
    if (!held->lock.tryLock(0)) {
        switch (held->lock.error()) {
            case QLockFile::LockFailedError:
                throw IOException(OpenElsewhereMessage(path), EBUSY);
            case QLockFile::PermissionError:
                throw IOException(
                    QStringLiteral("\"%1\" cannot be opened for writing: its folder \"%2\" is read-only.")
                        .arg(QFileInfo(path).fileName(), QFileInfo(path).absolutePath()),
                    EACCES);
            default:
                throw IOException(
                    QStringLiteral("\"%1\" cannot be opened: no lock could be made beside it.").arg(path),
                    EIO);
        }
    }
    std::shared_ptr<KeystoreLock> lock(new KeystoreLock(path, std::move(held)));
    HeldLocks().insert(path, lock);
    return lock;
}

bool KeystoreLock::HeldElsewhere(const QString& file) {
    const QString path = files::CanonicalPath(file);
    if (!HeldLocks().value(path).expired()) {
        return false;
    }
    QLockFile probe(LockPath(path));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

bool KeystoreLock::HeldAnywhere(const QString& file) {
    return !HeldLocks().value(files::CanonicalPath(file)).expired() || HeldElsewhere(file);
}

KeystoreLock::KeystoreLock(QString file, std::unique_ptr<Held> held)
    : mFile(std::move(file)), mHeld(std::move(held)) {}

KeystoreLock::~KeystoreLock() {
    HeldLocks().remove(mFile);
}
