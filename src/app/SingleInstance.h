#pragma once

#include <QList>
#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalSocket;
class QTimer;

// One running application per user and build: a later launch hands the files
// named on its command line to the running one over a local socket and ends.
// The socket's name comes from the user and the executable's canonical path,
// so separate builds never meet; DRAVON_INSTANCE_NAME adds to it (tests give
// each run a name of its own).
//
// The socket and its lock live in a folder only this user can reach (see
// PrivateFolder), and each end checks that the other is a process of this
// user: a name in a shared folder can be taken first by anyone.
//
// Which process is the running instance is told by a lock, not by time: the
// running instance holds an exclusive lock on a file beside the socket for its
// whole life, and the system lets it go when that process ends, however it
// ends. A launch that cannot take the lock knows that a live instance holds
// it, and waits for that instance's answer as long as it lives (stopped or
// busy included); only a launch that takes the lock may remove a socket left
// at the name and listen there.
class SingleInstance {
  public:
    // What the running instance makes of a launch's files.
    enum class Answer {
        Taken,  // they wait their turn to be opened
        Busy,   // too many files already wait: this launch is turned away
    };
    using TakeFiles = std::function<Answer(const QStringList& files)>;

    enum class Outcome {
        HandedOver,  // the running instance took the files: end with 0
        TurnedAway,  // it could not take them, said on standard error: end with 1
        // This process runs: as the running instance, or on its own where the
        // socket's folder or lock could not be used (said on standard error).
        Running,
    };

    // The most files one launch may hand over.
    static constexpr int kMaxFilesPerLaunch = 100;
    // The most connections the running instance keeps open at once; past it,
    // the oldest that sent nothing makes room, else later ones wait in the
    // system's queue until one ends.
    static constexpr int kMaxConnections = 16;
    // How long a connection may take to send its whole message. A launch sends
    // it at once; a connection that sends nothing only holds a descriptor.
    static constexpr int kMessageTimeLimitMs = 5000;

    // Where the socket and the lock live: `path` is empty when no folder may
    // be used, and `refused` has a line for each folder refused, naming it.
    struct Folder {
        QString path;
        QStringList refused;
    };

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands the files to the running instance, waiting for its answer as long
    // as it lives. With no instance running, this process becomes it: what
    // later launches send goes to `take`, called inside the socket's handler
    // (it must not open anything there, only say whether it takes the files).
    Outcome HandOverOrListen(const QStringList& files, TakeFiles take);

    // Smaller or larger limits than kMaxConnections and kMessageTimeLimitMs
    // (tests); set before HandOverOrListen.
    void SetLimits(int maxConnections, int messageTimeLimitMs);

    // Runs between the lock file's opening and its locking (tests: another
    // process may replace the file there).
    void SetLockOpenedHook(std::function<void()> hook) { mLockOpened = std::move(hook); }

    // The socket's path once HandOverOrListen has chosen its folder.
    QString SocketPath() const { return mName; }

    // The socket's name (in the private folder) for this process, and for
    // another build's executable.
    static QString ServerName();
    static QString ServerNameFor(const QString& executable);
    // The lock file the running instance holds, for a socket's path.
    static QString LockFileFor(const QString& socketPath);

    // The user's runtime folder (XDG_RUNTIME_DIR, as Qt reports it) when it is
    // set and private; otherwise a folder of the application's in the
    // temporary folder, made here when missing; and where another user holds
    // that name, one in the user's cache folder. A folder refused is neither
    // used nor removed.
    static Folder PrivateFolder();
    // Why `folder` may not hold the socket ("" when it may): it must be a
    // folder itself (not a link), this user's own, with no access for others.
    static QString WhyNotPrivate(const QString& folder);

  private:
    // Makes `path` owner-only where nothing is there yet; why it may not hold
    // the socket ("" when it may).
    static QString MakePrivate(const QString& path);
    enum class Lock { Taken, HeldElsewhere, Unusable };
    // `why` tells what was wrong when the lock is unusable.
    Lock TakeLock(QString& why);
    void ReleaseLock();
    bool Listen(const QString& name);
    void ListenAgainIfClosed();
    void AcceptConnections();
    void ReadMessage(QLocalSocket* socket);
    // Reads what a connection sent; true once its message is answered.
    bool ReadWhatArrived(QLocalSocket* socket);
    bool DropOldestIdle();
    void DropIfGone(QLocalSocket* socket);
    void Drop(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> mServer;
    std::unique_ptr<QTimer> mWatch;
    QString mName;  // the socket's path
    TakeFiles mTake;
    int mMaxConnections = kMaxConnections;
    int mMessageTimeLimitMs = kMessageTimeLimitMs;
    std::function<void()> mLockOpened;
    int mLockFd = -1;
    bool mHolding = false;  // this process holds the lock: it is the running instance
    // The connections open now, oldest first.
    QList<QLocalSocket*> mOpen;
};
