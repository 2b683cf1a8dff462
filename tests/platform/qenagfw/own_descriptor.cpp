// An agent's own code that, before its first QENAgExecInContainer2, closes
// every descriptor it inherited (as a daemon does) and opens a file of its
// own, which so lands on the lowest free descriptor, and puts it on each
// of the next ones too (dup2) up to kOwned; then it makes calls.
//
//   qenagfw_own_descriptor FILE CALLS
//
// After each call its file is still on each of those descriptors (the same
// file: device and inode) and a line written there lands in the file
// ("call N").
// Exit 0 when so; 1 with what went wrong on stderr; 2 for a usage error.
// It gives itself kBoundSeconds (SIGALRM) at most.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qenagfw.h"

namespace {

constexpr unsigned kBoundSeconds = 30;
// The agent's file takes every descriptor from the lowest free one up to
// this one (not included).
constexpr int kOwned = 32;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE CALLS\n", argv[0]);
        return 2;
    }
    alarm(kBoundSeconds);
    const int calls = atoi(argv[2]);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat mine;
    if (fd < 0 || fstat(fd, &mine) != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    for (int other = fd + 1; other < kOwned; ++other)
        if (dup2(fd, other) != other) {
            fprintf(stderr, "dup2 onto %d: %s\n", other, strerror(errno));
            return 1;
        }
    for (int n = 1; n <= calls; ++n) {
        char prog[] = "/bin/echo";
        char word[] = "program";
        char* args[] = {prog, word, nullptr};
        char out[64] = {};
        int status = -1;
        const int r = QENAgExecInContainer2(prog, args, out, sizeof out, &status);
        if (r != 0 || strcmp(out, "program\n") != 0 || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "call %d: returned %d (%s), output |%s|, wait status %d\n", n, r,
                    strerror(errno), out, status);
            return 1;
        }
        for (int own = fd; own < kOwned; ++own) {
            struct stat now;
            if (fstat(own, &now) != 0 || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino) {
                fprintf(stderr, "after call %d, descriptor %d is no longer the agent's file\n", n,
                        own);
                return 1;
            }
        }
        const std::string line = "call " + std::to_string(n) + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            fprintf(stderr, "after call %d, descriptor %d: %s\n", n, fd, strerror(errno));
            return 1;
        }
    }
    return 0;
}
