#pragma once

// Another user's part in a test of the storage layers, played by a child
// process that drops to uid and gid 65534 (a member of that group, then).
// Tests that use it need root, and skip without it. The child uses plain
// system calls only.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr uid_t kAnotherUser = 65534;
constexpr gid_t kAnotherUsersGroup = 65534;

inline bool CanActAsAnotherUser() {
    return ::geteuid() == 0;
}

// Runs `part` in a child process that has become the other user, and gives its
// exit status; -1 when it could not run as that user.
inline int AsAnotherUser(const std::function<int()>& part) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kAnotherUsersGroup) != 0 ||
            ::setuid(kAnotherUser) != 0) {
            ::_exit(255);
        }
        ::_exit(part());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The user's and the group's names, as messages give them.
inline QString UserNameOf(uid_t uid) {
    const passwd* const entry = ::getpwuid(uid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}
inline QString GroupNameOf(gid_t gid) {
    const group* const entry = ::getgrgid(gid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// In the child: 1 when any file below `folder` that it can read holds one of
// the `keys` (text of a private key in the clear, as a keystore without a
// password holds it), 0 otherwise. Links are not followed into folders, but a
// link to a file is read through.
inline int ReadsAnyOf(const std::string& folder, const std::vector<std::string>& keys) {
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string at = folders.back();
        folders.pop_back();
        DIR* const entries = ::opendir(at.c_str());
        if (entries == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = at + '/' + name;
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                folders.push_back(path);
                continue;
            }
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (descriptor < 0) {
                continue;
            }
            std::string bytes;
            char buffer[65536];
            for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
                bytes.append(buffer, static_cast<size_t>(got));
            }
            ::close(descriptor);
            for (const std::string& key : keys) {
                if (bytes.find(key) != std::string::npos) {
                    ::closedir(entries);
                    return 1;
                }
            }
        }
        ::closedir(entries);
    }
    return 0;
}

}  // namespace testsupport
