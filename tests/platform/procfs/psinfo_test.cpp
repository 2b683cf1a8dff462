// psinfo records of real processes with chosen command lines, served
// through psinfo_open and psinfo_stat.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psinfo.h"
#include "pwent.h"
#include "shell.h"
#include "spawn.h"
#include "temp_dir.h"

namespace {

// Tests the psinfo layer against real child processes started with chosen argument lists,
// environments or users. Each test reads their records through psinfo_open and one read, or
// through psinfo_build, psinfo_stat and psinfo_read_args, and checks the fields against ps(1), the
// test process's own ids and the joined argument text. A process that has ended gives ENOENT from
// every entry point. A path not of the /proc/<pid>/psinfo shape passes through to the real file
// system. psinfo_path builds the path that psinfo_path_pid parses back into a pid.
std::string psinfo_path(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/psinfo";
}

// Reads a record the way the agents do: stat, open, one read of the record.
bool read_record(pid_t pid, psinfo_t& rec, ssize_t* got = nullptr)
{
    int fd = psinfo_open(psinfo_path(pid).c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    // The 0x5a fill makes any byte the read leaves unwritten show as nonzero, so the checks on
    // terminators and pr_reserved catch a partial record.
    memset(&rec, 0x5a, sizeof rec);
    ssize_t n = read(fd, &rec, sizeof rec);
    close(fd);
    if (got)
        *got = n;
    // Only a read of exactly one record counts; a short read returns false, with its count in *got
    // when the caller asks.
    return n == static_cast<ssize_t>(sizeof rec);
}

// The process's command line as ps(1) shows it.
std::string ps_args(pid_t pid)
{
    std::string out = shell_run("ps -o args= -p " + std::to_string(pid)).out;
    // Trailing newlines and blanks from ps are dropped so the line compares with the blank-joined
    // argv.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST(Psinfo, PsargsMatchesPsForChosenCommandLines)
{
    const std::vector<std::vector<std::string>> argvs = {
        {"/opt/sybase/bin/dataserver", "-sSRV1"},
        {"/opt/sybase/bin/dataserver", "-d", "/dev/master", "-s", "SRV1", "-e", "/tmp/err.log"},
        {"backupserver", "-SBKSRV1"},
        {"/u01/app/viruze/product/10.2/bin/vuzlsnr", "LISTENER", "-inherit"},
        // 79 bytes are kept: the option and name past them are cut off.
        {"/opt/sybase/ASE-15_0/bin/dataserver", "-d/opt/sybase/data/master.dat",
         "-e/opt/sybase/ASE-15_0/install/errorlog", "-sLONGSERVERNAME"},
        {"x"},
    };
    for (const auto& argv : argvs) {
        SCOPED_TRACE(argv[0]);
        SpawnedProcess p(argv);
        ASSERT_TRUE(p.ok()) << p.error();
        psinfo_t rec;
        ASSERT_TRUE(read_record(p.pid(), rec));
        std::string joined;
        for (const std::string& a : argv)
            joined += (joined.empty() ? "" : " ") + a;
        // Byte 79 is the terminator, so at most 79 bytes of the joined words are kept; the
        // four-word dataserver line is longer than that, so its last option is cut.
        std::string expect = joined.substr(0, 79);
        EXPECT_EQ(std::string(rec.pr_psargs), expect);
        EXPECT_EQ(ps_args(p.pid()).substr(0, 79), expect);
        EXPECT_EQ(rec.pr_argc, static_cast<int32_t>(argv.size()));
        EXPECT_EQ(rec.pr_pid, p.pid());
        EXPECT_EQ(rec.pr_ppid, getpid());
        // Every spawn expects the same pr_fname whatever argv[0] says, so pr_fname follows the
        // program run, not the first word.
        EXPECT_STREQ(rec.pr_fname, "argvsleep");
        EXPECT_EQ(rec.pr_uid, getuid());
        EXPECT_EQ(rec.pr_euid, geteuid());
        EXPECT_EQ(rec.pr_gid, getgid());
        EXPECT_EQ(rec.pr_egid, getegid());
        EXPECT_EQ(rec.pr_zoneid, 0);
        EXPECT_EQ(rec.pr_psargs[79], '\0');
        // The reserved bytes must read as zero, not as the 0x5a fill, so the record itself writes
        // them.
        for (char c : rec.pr_reserved)
            ASSERT_EQ(c, 0);
    }
}

TEST(Psinfo, PsargsIsTerminatedAtExactlyFullLength)
{
    std::string long_arg(200, 'a');
    SpawnedProcess p({"/bin/prog", long_arg});
    ASSERT_TRUE(p.ok()) << p.error();
    psinfo_t rec;
    ASSERT_TRUE(read_record(p.pid(), rec));
    // One 200-byte word makes the joined text far longer than the field: exactly 79 bytes are
    // kept, then the terminator.
    EXPECT_EQ(strnlen(rec.pr_psargs, sizeof rec.pr_psargs), 79u);
    EXPECT_EQ(std::string(rec.pr_psargs), ("/bin/prog " + long_arg).substr(0, 79));
}

TEST(Psinfo, EmptyArgumentWordsKeepTheirBlanks)
{
    SpawnedProcess p({"prog", "", "b"});
    ASSERT_TRUE(p.ok()) << p.error();
    psinfo_t rec;
    ASSERT_TRUE(read_record(p.pid(), rec));
    // An empty word still adds its separating blank: "prog", "" and "b" join to "prog" + " " + ""
    // + " " + "b", two blanks, and count as three words.
    EXPECT_STREQ(rec.pr_psargs, "prog  b");
    EXPECT_EQ(rec.pr_argc, 3);
}

TEST(Psinfo, ZoneHook)
{
    SpawnedProcess zoned({"/opt/sybase/bin/dataserver", "-sZ"}, {"QEN_ZONEID=7"});
    // QEN_ZONEIDX=7 shares the prefix but is another name, so this process stays in zone 0.
    SpawnedProcess global({"/opt/sybase/bin/dataserver", "-sG"}, {"QEN_ZONEIDX=7"});
    ASSERT_TRUE(zoned.ok() && global.ok());
    psinfo_t rec;
    ASSERT_TRUE(read_record(zoned.pid(), rec));
    EXPECT_EQ(rec.pr_zoneid, 7);
    ASSERT_TRUE(read_record(global.pid(), rec));
    EXPECT_EQ(rec.pr_zoneid, 0);
}

// The record is built from /proc files read in pieces of a few kilobytes:
// a command line and an environment far larger than one piece still give
// the exact word count and the zone hook at their very end.
TEST(Psinfo, LargeCommandLineAndEnvironment)
{
    std::vector<std::string> argv = {"/opt/app/bin/worker"};
    // About 3000 words of some 13 bytes and 1000 entries of about 80 bytes each put the command
    // line and the environment tens of kilobytes long, with the zone entry last.
    for (int i = 0; i < 3000; ++i)
        argv.push_back("--option-" + std::to_string(i));
    std::vector<std::string> env;
    for (int i = 0; i < 1000; ++i)
        env.push_back("QEN_TEST_FILLER_" + std::to_string(i) + "=" + std::string(60, 'x'));
    std::vector<std::string> zoned_env = env;
    zoned_env.push_back("QEN_ZONEID=42");
    SpawnedProcess zoned(argv, zoned_env);
    SpawnedProcess global(argv, env);
    ASSERT_TRUE(zoned.ok()) << zoned.error();
    ASSERT_TRUE(global.ok()) << global.error();

    std::string joined;
    for (const std::string& a : argv)
        joined += (joined.empty() ? "" : " ") + a;
    psinfo_t rec;
    ASSERT_TRUE(read_record(zoned.pid(), rec));
    // The word count is the program path plus the 3000 options.
    EXPECT_EQ(rec.pr_argc, 3001);
    EXPECT_EQ(std::string(rec.pr_psargs), joined.substr(0, 79));
    EXPECT_EQ(rec.pr_zoneid, 42);
    ASSERT_TRUE(read_record(global.pid(), rec));
    EXPECT_EQ(rec.pr_argc, 3001);
    EXPECT_EQ(rec.pr_zoneid, 0);
}

TEST(Psinfo, StatGivesTheOwner)
{
    // Starting a process as another user needs root; elsewhere the test is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    SpawnedProcess p({"/opt/sybase/bin/dataserver", "-sSRV1"}, {}, 4321);
    ASSERT_TRUE(p.ok()) << p.error();
    struct stat st;
    ASSERT_EQ(psinfo_stat(psinfo_path(p.pid()).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // psinfo_stat reports a regular file, owned by the process's user, whose size is exactly one
    // record, so a reader that stats first sizes its buffer for one read.
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(psinfo_t)));
    psinfo_t rec;
    ASSERT_TRUE(read_record(p.pid(), rec));
    EXPECT_EQ(rec.pr_uid, 4321u);
    EXPECT_EQ(rec.pr_euid, 4321u);
    EXPECT_EQ(rec.pr_gid, 4321u);
    // The environment of another user's process stays readable for root.
    EXPECT_EQ(rec.pr_zoneid, 0);
}

TEST(Psinfo, VanishedProcessIsENOENT)
{
    SpawnedProcess p({"gone"});
    ASSERT_TRUE(p.ok());
    pid_t pid = p.pid();
    p.kill();
    std::string path = psinfo_path(pid);
    // errno is cleared before each call so a value left from earlier cannot pass the ENOENT check.
    errno = 0;
    EXPECT_EQ(psinfo_open(path.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    struct stat st;
    errno = 0;
    EXPECT_EQ(psinfo_stat(path.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    psinfo_t rec;
    errno = 0;
    EXPECT_EQ(psinfo_build(pid, &rec), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Psinfo, DescriptorReadsLikeAFile)
{
    int fd = psinfo_open(psinfo_path(getpid()).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor is close-on-exec even though only O_RDONLY was asked for.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buf[1024];
    // Asking for more than a record gives the record, then end of file.
    EXPECT_EQ(read(fd, buf, sizeof buf), static_cast<ssize_t>(sizeof(psinfo_t)));
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    // After end of file, seeking back to the start serves the record again, as a plain file would.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    psinfo_t rec;
    EXPECT_EQ(read(fd, &rec, sizeof rec), static_cast<ssize_t>(sizeof rec));
    EXPECT_EQ(rec.pr_pid, getpid());
    EXPECT_EQ(close(fd), 0);

    errno = 0;
    // The record cannot be opened for writing: O_RDWR fails with EACCES, not ENOENT.
    EXPECT_EQ(psinfo_open(psinfo_path(getpid()).c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST(Psinfo, StartTimeIsStableAndOrdered)
{
    psinfo_t self1, self2, child;
    ASSERT_EQ(psinfo_build(getpid(), &self1), 0);
    // Two builds must give the same start time to the nanosecond, so it cannot come from the clock
    // at build time.
    ASSERT_EQ(psinfo_build(getpid(), &self2), 0);
    EXPECT_EQ(self1.pr_start.tv_sec, self2.pr_start.tv_sec);
    EXPECT_EQ(self1.pr_start.tv_nsec, self2.pr_start.tv_nsec);
    EXPECT_GT(self1.pr_start.tv_sec, 1000000000);
    SpawnedProcess p({"later"});
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(psinfo_build(p.pid(), &child), 0);
    // A child spawned afterwards must not have an earlier start time than the test process.
    EXPECT_TRUE(child.pr_start.tv_sec > self1.pr_start.tv_sec ||
                (child.pr_start.tv_sec == self1.pr_start.tv_sec &&
                 child.pr_start.tv_nsec >= self1.pr_start.tv_nsec));
}

TEST(Psinfo, OtherPathsPassThrough)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string file = dir.path() + "/f";
    // This path is not a psinfo path, so open gets its flags and mode as given: the file is
    // created, written and stat-ed as usual.
    int fd = psinfo_open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    struct stat st;
    ASSERT_EQ(psinfo_stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fd = psinfo_open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 3);
    close(fd);
    // Linux has no psinfo file of its own: such paths are not served.
    errno = 0;
    // "/proc/self/psinfo" does not parse as a pid path, so it goes to the real /proc, which has no
    // such file.
    EXPECT_EQ(psinfo_stat("/proc/self/psinfo", &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Psinfo, PathParsing)
{
    struct {
        const char* path;
        int ok;
        pid_t pid;
    } cases[] = {
        {"/proc/1/psinfo", 1, 1},       {"/proc/123456/psinfo", 1, 123456},
        {"/proc/0/psinfo", 0, 0},       {"/proc//psinfo", 0, 0},
        {"/proc/12a/psinfo", 0, 0},     {"/proc/-1/psinfo", 0, 0},
        {"/proc/12/psinfox", 0, 0},     {"/proc/12/status", 0, 0},
        {"proc/12/psinfo", 0, 0},       {"/proc/12//psinfo", 0, 0},
        {"/proc/9999999999/psinfo", 0, 0}, {"/proc/self/psinfo", 0, 0},
    };
    for (auto& c : cases) {
        // The -7 start shows whether a successful parse actually wrote the pid.
        pid_t pid = -7;
        EXPECT_EQ(psinfo_path_pid(c.path, &pid), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(pid, c.pid) << c.path;
        }
    }
    // A null path with a null out pointer gives 0 rather than failing on the pointer.
    EXPECT_EQ(psinfo_path_pid(nullptr, nullptr), 0);
}

// The whole argument list, beyond pr_psargs, and bounded by the caller's
// buffer.
TEST(PsinfoArgs, WholeArgumentListOfARealProcess)
{
    const std::string prog = "/u01/app/viruze/" + std::string(100, 'p') + "/bin/vuzlsnr";
    // A path over 100 bytes, an empty word and a 5000-byte last word make the list longer than
    // pr_psargs and than 4096 bytes.
    SpawnedProcess p({prog, "LISTENER", "", "-inherit " + std::string(5000, 'x')});
    ASSERT_TRUE(p.ok()) << p.error();
    const std::string whole = prog + " LISTENER  -inherit " + std::string(5000, 'x');
    std::vector<char> buf(8192, 'Z');
    ASSERT_EQ(psinfo_read_args(p.pid(), buf.data(), buf.size()),
              static_cast<ssize_t>(whole.size()));
    EXPECT_EQ(std::string(buf.data()), whole);
    for (size_t size : {size_t{1}, size_t{80}, size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(size);
        // One spare 'Z' past size catches any write beyond it; each size keeps size - 1 bytes and
        // a NUL, so size 80 gives the same 79 bytes as pr_psargs and size 1 gives an empty string.
        std::vector<char> small(size + 1, 'Z');
        ssize_t n = psinfo_read_args(p.pid(), small.data(), size);
        ASSERT_EQ(n, static_cast<ssize_t>(size - 1));
        EXPECT_EQ(std::string(small.data()), whole.substr(0, size - 1));
        EXPECT_EQ(small[size], 'Z') << "wrote past the buffer";
    }
    // The record's own field holds the first 79 bytes of the same text.
    psinfo_t rec;
    ASSERT_TRUE(read_record(p.pid(), rec));
    EXPECT_EQ(std::string(rec.pr_psargs), whole.substr(0, PRARGSZ - 1));
}

TEST(PsinfoArgs, GoneOrInvalid)
{
    pid_t gone;
    {
        // Leaving this block destroys the SpawnedProcess, after which its pid is expected to read
        // as gone.
        SpawnedProcess p({"short-lived"});
        ASSERT_TRUE(p.ok());
        gone = p.pid();
    }
    char buf[64];
    errno = 0;
    EXPECT_EQ(psinfo_read_args(gone, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    // Pid 0 and a zero-size buffer both fail with -1; errno is checked as EINVAL only after the
    // zero-size call.
    EXPECT_EQ(psinfo_read_args(0, buf, sizeof buf), -1);
    EXPECT_EQ(psinfo_read_args(getpid(), buf, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(UserLookup, KnownUnknownAndEmpty)
{
    uid_t uid = 1234;
    gid_t gid = 1234;
    EXPECT_EQ(qen_lookup_user("root", &uid, &gid), 0);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gid, 0u);
    // The gid pointer may be null when only the uid is wanted.
    EXPECT_EQ(qen_lookup_user("nobody", &uid, nullptr), 0);
    EXPECT_EQ(uid, 65534u);
    EXPECT_EQ(qen_lookup_user("no-such-user-qen", &uid, &gid), -1);
    // An empty name and a null name fail with -1, as an unknown user does.
    EXPECT_EQ(qen_lookup_user("", &uid, &gid), -1);
    EXPECT_EQ(qen_lookup_user(nullptr, &uid, &gid), -1);
}

} // namespace
