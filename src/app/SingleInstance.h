#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;
class QTimer;

// One running application per user and build: a later launch hands the files
// named on its command line to the running one over a local socket and ends.
//
// The socket has a name in Linux's abstract socket namespace, made from the
// user's id and the executable's canonical path (DRAVON_INSTANCE_NAME adds to
// it; tests give each run a name of its own), so separate builds never meet
// and nothing in the launch's environment (runtime, temporary or working
// folder, home) changes where launches meet. There is no file to plant, move
// or remove: the instance removes nothing.
//
// The bind is the lock: only one socket can hold the name, the running
// instance holds it for its whole life, and the system lets it go when that
// process ends, however it ends. A launch whose bind finds the name in use
// connects, and waits for the answer as long as that connection stands
// (stopped or busy included). Anyone may bind a name in that namespace, so
// each end checks that the other is a process of this user: a launch sends
// another user's process nothing and runs on its own.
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
        // name could not be used or is another user's (said on standard error).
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
    // The longest message a launch may send (a byte count, then the names).
    static constexpr qint64 kMaxMessage = 1 << 20;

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

    // Runs each time a launch finds the name held with nobody listening and
    // is about to look again (tests: the holder may start listening, or end).
    void SetLookAgainHook(std::function<void()> hook) { mLookingAgain = std::move(hook); }

    // Whether this process takes connections now (it is the running instance
    // and its server has not closed itself).
    bool Listening() const;

    // The socket's name in the abstract namespace for this process, and for
    // another build's executable. Qt's sockets reach it with
    // AbstractNamespaceOption.
    static QString ServerName();
    static QString ServerNameFor(const QString& executable);

  private:
    enum class Claim { Held, InUse, Failed };
    // Binds and listens at the name; `why` says what the system refused.
    Claim ClaimName(QString& why);
    enum class Reach { Connected, NobodyListens, QueueFull, Failed };
    // Connects to the name's holder, waiting a step at most for room in its
    // queue; `fd` is the connection when Connected.
    static Reach ConnectToHolder(int& fd, QString& why);
    // What a connected launch makes of the holder's answer; nullopt when it
    // closed the connection without one.
    std::optional<Outcome> HandOver(int fd, const QStringList& files);
    void StartServer();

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
    // The bound, listening socket, held for this process's life: the server
    // works on a copy of it, which it closes when accept fails, so the name
    // stays this process's while it listens again.
    int mListenFd = -1;
    TakeFiles mTake;
    int mMaxConnections = kMaxConnections;
    int mMessageTimeLimitMs = kMessageTimeLimitMs;
    std::function<void()> mLookingAgain;
    // Telling the user once that the launch waits.
    struct Patience;
    std::unique_ptr<Patience> mPatience;
    // The connections open now, oldest first.
    QList<QLocalSocket*> mOpen;
};
