#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// One running application per user and build: a second launch hands the files
// named on its command line to the first over a local socket and ends. The
// socket's name comes from the user and the executable's canonical path, so
// separate builds never meet; DRAVON_INSTANCE_NAME adds to it (tests give each
// run a name of its own).
class SingleInstance {
  public:
    using OpenFiles = std::function<void(const QStringList& files)>;

    SingleInstance();
    ~SingleInstance();

    // True when a running instance took the files; this process should end.
    // Otherwise this process becomes the running instance and hands what later
    // launches send to `open`. A socket left by a crashed instance is removed.
    bool HandOverOrListen(const QStringList& files, OpenFiles open);

    // The socket's name for this process, and for another build's executable.
    static QString ServerName();
    static QString ServerNameFor(const QString& executable);

  private:
    void Receive();

    std::unique_ptr<QLocalServer> mServer;
    OpenFiles mOpen;
};
