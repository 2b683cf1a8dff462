// setuid_holder FILE
//
// A program that a monitor script starts and that the agent's user cannot
// end: the tests install a copy owned by root with the set-user-ID bit. It
// makes root its real, effective and saved user id (so that no other user
// may signal it), appends its pid and a newline to FILE, and sleeps until
// killed, kLifetimeSeconds at most (so that a test that could not kill it
// leaves nothing behind for long). Exit codes: 0 after the sleep, 1 when
// it could not take root or write FILE, 2 for a wrong command line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr time_t kLifetimeSeconds = 300;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "setuid_holder");
        return 2;
    }
    if (setresuid(0, 0, 0) != 0) {
        fprintf(stderr, "%s: setresuid: %s\n", argv[0], strerror(errno));
        return 1;
    }
    const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    char line[32];
    const int n = snprintf(line, sizeof line, "%ld\n", static_cast<long>(getpid()));
    if (fd < 0 || n <= 0 || write(fd, line, static_cast<size_t>(n)) != n) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
        return 1;
    }
    close(fd);
    struct timespec left = {kLifetimeSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}
