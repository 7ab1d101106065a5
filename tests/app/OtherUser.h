#pragma once

// Another user's part in a test, played by a child process that drops to
// uid/gid 65534. Tests that use it need root, and skip without it.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QThread>
#include <csignal>

namespace testsupport {

constexpr uid_t kOtherUser = 65534;

inline bool CanActAsOtherUser() {
    return ::geteuid() == 0;
}

// In a child: true once it is that user, groups included.
inline bool BecomeOtherUser() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
}

// Everything left in a pipe's read end, once its writers are gone.
inline QByteArray ReadToEnd(int fd) {
    QByteArray all;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        all.append(buffer, got);
    }
    return all;
}

// Waits for a child to end, within the test's patience; false when it did
// not (it is killed then).
inline bool ChildEnded(pid_t pid, int& status) {
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

}  // namespace testsupport
