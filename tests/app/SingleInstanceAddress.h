#pragma once

// The running instance's name in Linux's abstract socket namespace, reached
// with plain sockets: by a test's child of another user, or by a stand-in for
// an instance that binds, listens or connects when the test says.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstring>

namespace testsupport {

// A zero byte, then the name, counted without a closing zero (as Qt's
// sockets and the application count it).
struct AbstractAddress {
    explicit AbstractAddress(const QString& name) {
        un.sun_family = AF_UNIX;
        const QByteArray bytes = name.toLatin1();
        std::memcpy(un.sun_path + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
        size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(bytes.size()));
    }

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&un); }

    sockaddr_un un{};
    socklen_t size = 0;
};

// A socket bound at the name, not yet listening; -1 when the bind failed.
inline int BindAt(const QString& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const AbstractAddress address(name);
    if (fd >= 0 && ::bind(fd, address.Get(), address.size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket connected to the name; -1 when the connect failed.
inline int ConnectTo(const QString& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const AbstractAddress address(name);
    if (fd >= 0 && ::connect(fd, address.Get(), address.size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testsupport
