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
        Running,     // this process is the running instance now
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

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands the files to the running instance, waiting for its answer as long
    // as it lives. With no instance running, this process becomes it: what
    // later launches send goes to `take`, called inside the socket's handler
    // (it must not open anything there, only say whether it takes the files).
    Outcome HandOverOrListen(const QStringList& files, TakeFiles take);

    // The socket's name for this process, and for another build's executable.
    static QString ServerName();
    static QString ServerNameFor(const QString& executable);
    // The lock file the running instance holds, for a socket name.
    static QString LockFileFor(const QString& serverName);

  private:
    enum class Lock { Taken, HeldElsewhere, Unusable };
    Lock TakeLock(const QString& name);
    void ReleaseLock();
    bool Listen(const QString& name);
    void ListenAgainIfClosed();
    void AcceptConnections();
    void ReadMessage(QLocalSocket* socket);
    // Reads what a connection sent; true once its message is answered.
    bool ReadWhatArrived(QLocalSocket* socket);
    bool DropOldestIdle();
    void Drop(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> mServer;
    std::unique_ptr<QTimer> mWatch;
    QString mName;
    TakeFiles mTake;
    int mLockFd = -1;
    bool mHolding = false;  // this process holds the lock: it is the running instance
    // The connections open now, oldest first.
    QList<QLocalSocket*> mOpen;
};
