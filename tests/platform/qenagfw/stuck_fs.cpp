// A file system that never answers a lookup: a process that looks up a
// name in it (stat MOUNTPOINT/x) waits, and once a signal comes (SIGKILL
// included) waits on in uninterruptible sleep (state D), until this server
// lets go of it.
// The tests use it as a process that a run leaves and that nothing can end.
//
//   stuck_fs MOUNTPOINT
//
// Mounts a FUSE file system at MOUNTPOINT (root only) through /dev/fuse,
// without libfuse: the kernel's protocol is answered here directly. It
// answers the kernel's INIT and the root's GETATTR, reads every LOOKUP and
// never answers it (a request read by the server waits for its answer
// whatever signal its caller gets), ignores INTERRUPT and FORGET (which
// take no answer) and refuses every other request (ENOSYS). Any user may
// look up in it (allow_other).
//
// Once mounted it writes "ready\n" to its standard output, then "lookup\n"
// for each lookup it holds (a process that waits in it: in state S until a
// signal comes, in state D from then on). It ends on
// SIGTERM, SIGINT or SIGHUP, and when its parent ends (SIGTERM as the
// parent's death signal): it unmounts (lazily: what is still inside lets
// go as it leaves) and closes its descriptor of the connection, the last
// one, so that the kernel aborts the connection and every lookup still
// waiting fails at once (ENOTCONN); the processes that waited then end or
// go on. Killed outright, the descriptor closes all the same; only the
// mount is left, which the test unmounts itself.
//
// Exit codes: 0 after such an end, 1 when it could not mount or serve
// (why on its standard error), 2 for a wrong command line.
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

namespace {

// What one read of the device may bring: a request's header and arguments,
// at most max_write bytes of data (kMaxWrite, set at INIT) and the kernel's
// minimum buffer besides.
constexpr uint32_t kMaxWrite = 4096;
constexpr size_t kReadBuffer = FUSE_MIN_READ_BUFFER + kMaxWrite;
// The protocol this server speaks: the major version the kernel must have,
// and the newest minor version it answers with (the kernel's, when older).
constexpr uint32_t kMinorMax = 31;
// How long the kernel may keep the root's attributes (seconds).
constexpr uint64_t kAttrValidSeconds = 3600;

volatile sig_atomic_t g_stop = 0;

void on_stop(int)
{
    g_stop = 1;
}

// Writes the answer to request unique: error (0 or a negative errno), then
// size bytes of body.
bool answer(int fd, uint64_t unique, int32_t error, const void* body, size_t size)
{
    struct fuse_out_header out = {};
    out.len = static_cast<uint32_t>(sizeof out + size);
    out.error = error;
    out.unique = unique;
    struct iovec iov[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
    ssize_t n;
    do
        n = writev(fd, iov, size > 0 ? 2 : 1);
    while (n < 0 && errno == EINTR);
    // ENOENT: the request was interrupted meanwhile, and its answer is not
    // wanted any more.
    return n == static_cast<ssize_t>(out.len) || (n < 0 && errno == ENOENT);
}

// The answer to INIT: the protocol and the limits of this server.
bool answer_init(int fd, uint64_t unique, const struct fuse_init_in& in)
{
    struct fuse_init_out out = {};
    if (in.major != FUSE_KERNEL_VERSION) {
        // A kernel of another major version: answer with ours, and it asks
        // again or gives up.
        out.major = FUSE_KERNEL_VERSION;
        out.minor = kMinorMax;
        return answer(fd, unique, 0, &out, sizeof out);
    }
    out.major = FUSE_KERNEL_VERSION;
    out.minor = in.minor < kMinorMax ? in.minor : kMinorMax;
    out.max_readahead = in.max_readahead;
    out.flags = 0;
    out.max_background = 1;
    out.congestion_threshold = 1;
    out.max_write = kMaxWrite;
    return answer(fd, unique, 0, &out, sizeof out);
}

// The answer to GETATTR: every node asked about is the root, an empty
// folder open to all.
bool answer_getattr(int fd, uint64_t unique, uint64_t node)
{
    struct fuse_attr_out out = {};
    out.attr_valid = kAttrValidSeconds;
    out.attr.ino = node;
    out.attr.mode = S_IFDIR | 0755;
    out.attr.nlink = 2;
    out.attr.blksize = 4096;
    return answer(fd, unique, 0, &out, sizeof out);
}

// Serves requests until a stop signal, or until the connection ends
// (ENODEV: unmounted, or aborted from outside). false when a read or an
// answer failed otherwise.
bool serve(int fd)
{
    static char buf[kReadBuffer];
    while (!g_stop) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0 && errno == ENODEV)
            return true;
        if (n < static_cast<ssize_t>(sizeof(struct fuse_in_header))) {
            fprintf(stderr, "stuck_fs: read of /dev/fuse: %s\n",
                    n < 0 ? strerror(errno) : "a request shorter than its header");
            return false;
        }
        struct fuse_in_header in;
        memcpy(&in, buf, sizeof in);
        const char* arg = buf + sizeof in;
        const size_t arg_size = static_cast<size_t>(n) - sizeof in;
        bool ok = true;
        switch (in.opcode) {
        case FUSE_INIT: {
            struct fuse_init_in init = {};
            memcpy(&init, arg, arg_size < sizeof init ? arg_size : sizeof init);
            ok = answer_init(fd, in.unique, init);
            break;
        }
        case FUSE_GETATTR:
            ok = answer_getattr(fd, in.unique, in.nodeid);
            break;
        case FUSE_LOOKUP: { // held for ever: the caller waits
            const ssize_t said = write(STDOUT_FILENO, "lookup\n", 7);
            (void)said; // a reader gone does not end the hold
            break;
        }
        case FUSE_INTERRUPT:   // no answer is wanted; the lookup stays held
        case FUSE_FORGET:      // no answer is wanted
        case FUSE_BATCH_FORGET:
        case FUSE_DESTROY:
            break;
        default:
            ok = answer(fd, in.unique, -ENOSYS, nullptr, 0);
            break;
        }
        if (!ok) {
            fprintf(stderr, "stuck_fs: answer to request %u: %s\n", in.opcode, strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
        return 2;
    }
    const char* mountpoint = argv[1];
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a stop signal ends the read
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
        fprintf(stderr, "stuck_fs: its parent has ended already\n");
        return 1;
    }
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "stuck_fs: /dev/fuse: %s\n", strerror(errno));
        return 1;
    }
    const std::string options = "fd=" + std::to_string(fd) +
                                ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("stuck_fs", mountpoint, "fuse.stuck_fs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        fprintf(stderr, "stuck_fs: mount of %s: %s\n", mountpoint, strerror(errno));
        close(fd);
        return 1;
    }
    bool ok = write(STDOUT_FILENO, "ready\n", 6) == 6;
    if (!ok)
        fprintf(stderr, "stuck_fs: ready: %s\n", strerror(errno));
    else
        ok = serve(fd);
    // Unmounted first, then the connection aborted: the lookups still held
    // fail, and nothing new can come in meanwhile.
    umount2(mountpoint, MNT_DETACH);
    close(fd);
    return ok ? 0 : 1;
}
