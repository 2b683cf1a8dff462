// A test-only agent. Its monitor reports what it sees and acts on its
// resource's attributes:
//   State=S, Confidence=C   the result and confidence to report
//   Counter=1               confidence = number of calls so far (a cookie)
//   Chdir=PATH              changes the agent's folder to PATH first
//   Run=PATH                runs PATH with argv {PATH, resource} and logs the outcome
//   Runs=N                  runs it N times in the call, one after another
//   RunsUntil=FILE          stops those runs early once FILE exists
//   Brood=FILE              at the resource's first call, starts a thread
//                           of the agent's own that forks (without exec) a
//                           child every 2 ms for 600 ms, each exiting 42
//                           after 6 s, collects each with waitpid, and
//                           writes "children=N failures=F" to FILE (each
//                           status other than exit 42 is a failure)
//   Block=1                 holds a descriptor and a heap string, then blocks
//   BlockAt=N               blocks as Block=1 on the resource's N-th call only
//   CancelMark=PATH         a blocked call's cancel creates the file PATH
//   ThreadCalls=1           confidence = calls so far on the calling thread
//   EndWhen=FILE            once FILE exists, the call ends the agent
//                           (exit 0) before it does anything else
//   ForkWait=1              collects, with waitpid(WNOHANG), the child its
//                           previous call forked (which exits with 7 at once)
//                           and logs its status (id 14), then forks another
// Every call writes the attribute vector to the debug log and the container
// settings to the agent log (id 10).
// With TEST_AGENT_STARTUP_CHILDREN=N and TEST_AGENT_STARTUP_RESULT=FILE in
// its environment, QENAgStartup starts a thread that N times runs system()
// of a command that exits with 3 and forks a child that exits with 5 at
// once, collected with waitpid(WNOHANG) until it comes; then it writes
// "tries=N failures=F" to FILE (each status that did not come back is a
// failure).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qenagfw.h"

namespace {

const char* const kTag = "test_monitor";
const char* const kFile = "test_agent.cpp";

const char* value_of(char** attrs, const char* name)
{
    for (int i = 0; attrs[i] != nullptr;) {
        int count = atoi(attrs[i + 1]);
        if (strcmp(attrs[i], name) == 0)
            return count > 0 ? attrs[i + 2] : "";
        i += 2 + count;
    }
    return nullptr;
}

void cleanup_note(void* arg)
{
    QENAgLogMsg1(0, kTag, kFile, __LINE__, 12, 0, "cleanup ran for %s", static_cast<char*>(arg));
}

void cleanup_mark(void* path)
{
    if (path == nullptr)
        return;
    const int fd = open(static_cast<const char*>(path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// The exit codes of the children ForkWait and the startup's thread start.
constexpr int kForkWaitExit = 7;
constexpr int kSystemExit = 3;
constexpr int kForkExit = 5;
// How long a child that has exited at once is waited for (WNOHANG looks).
constexpr long kChildLookNanos = 100 * 1000;
constexpr long kChildBoundLooks = 100000; // ten seconds

// Collects child with waitpid(WNOHANG), looking again while it runs; its
// raw wait status, or -1 (errno set) when waitpid fails.
int collect_child(pid_t child)
{
    for (long look = 0; look < kChildBoundLooks; ++look) {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        struct timespec nap = {0, kChildLookNanos};
        nanosleep(&nap, nullptr);
    }
    errno = ETIMEDOUT;
    return -1;
}

// A child that exits with code at once; its pid, or -1.
pid_t fork_exiting(int code)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(code);
    return pid;
}

void* startup_children(void*)
{
    const long tries = atol(getenv("TEST_AGENT_STARTUP_CHILDREN"));
    const std::string result = getenv("TEST_AGENT_STARTUP_RESULT");
    const std::string command = "exit " + std::to_string(kSystemExit);
    long failures = 0;
    for (long i = 0; i < tries; ++i) {
        const int rc = system(command.c_str());
        if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != kSystemExit)
            ++failures;
        const pid_t child = fork_exiting(kForkExit);
        const int status = child > 0 ? collect_child(child) : -1;
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != kForkExit)
            ++failures;
    }
    const std::string part = result + ".new";
    if (FILE* f = fopen(part.c_str(), "w")) {
        fprintf(f, "tries=%ld failures=%ld\n", tries, failures);
        fclose(f);
        rename(part.c_str(), result.c_str());
    }
    return nullptr;
}

// The brood's children (Brood=FILE).
constexpr long kBroodMillis = 600;
constexpr long kBroodEveryNanos = 2 * 1000 * 1000;
constexpr time_t kBroodChildSeconds = 6;
constexpr int kBroodExit = 42;
constexpr size_t kBroodMax = 1000;

void* brood(void* arg)
{
    const std::string result = static_cast<char*>(arg);
    free(arg);
    std::vector<pid_t> children;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long failures = 0;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >=
                kBroodMillis ||
            children.size() == kBroodMax)
            break;
        const pid_t pid = fork();
        if (pid == 0) {
            struct timespec left = {kBroodChildSeconds, 0};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
            _exit(kBroodExit);
        }
        if (pid < 0)
            ++failures;
        else
            children.push_back(pid);
        struct timespec nap = {0, kBroodEveryNanos};
        nanosleep(&nap, nullptr);
    }
    for (pid_t pid : children) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != kBroodExit)
            ++failures;
    }
    const std::string part = result + ".new";
    if (FILE* f = fopen(part.c_str(), "w")) {
        fprintf(f, "children=%zu failures=%ld\n", children.size(), failures);
        fclose(f);
        rename(part.c_str(), result.c_str());
    }
    return nullptr;
}

} // namespace

extern "C" int test_monitor(const char* resource, char** attrs, int* confidence)
{
    if (const char* end = value_of(attrs, "EndWhen"); end != nullptr && access(end, F_OK) == 0)
        exit(0);
    for (int i = 0; attrs[i] != nullptr;) {
        int count = atoi(attrs[i + 1]);
        std::string values;
        for (int k = 0; k < count; ++k)
            values += std::string("|") + attrs[i + 2 + k] + "|";
        QENAgLogDbgMsg1(1, kTag, kFile, __LINE__, 0, "group %s count=%s values=%s", attrs[i],
                        attrs[i + 1], values.c_str());
        i += 2 + count;
    }
    char* cname = QENAgGetContainerName2();
    QENAgLogMsg1(2, kTag, kFile, __LINE__, 10, 0, "container capable=%d id=%d name=%s",
                 QENAgIsContainerCapable(), QENAgGetContainerID2(), cname ? cname : "(null)");
    QENAgDelString(cname);

    const char* state = value_of(attrs, "State");
    const char* conf = value_of(attrs, "Confidence");
    *confidence = conf ? atoi(conf) : 0;

    if (value_of(attrs, "Counter")) {
        std::string name = std::string("count") + resource;
        intptr_t n = reinterpret_cast<intptr_t>(QENAgGetCookie(name.c_str())) + 1;
        QENAgSetCookie(name.c_str(), reinterpret_cast<void*>(n));
        *confidence = static_cast<int>(n);
    }

    if (const char* dir = value_of(attrs, "Chdir"); dir != nullptr && chdir(dir) != 0)
        QENAgLogMsg1(3, kTag, kFile, __LINE__, 13, 0, "chdir %s: %s", dir, strerror(errno));

    if (const char* file = value_of(attrs, "Brood")) {
        std::string name = std::string("brood") + resource;
        if (QENAgGetCookie(name.c_str()) == nullptr) {
            QENAgSetCookie(name.c_str(), reinterpret_cast<void*>(1));
            pthread_t thread;
            char* arg = strdup(file);
            if (pthread_create(&thread, nullptr, brood, arg) == 0)
                pthread_detach(thread);
            else
                free(arg);
        }
    }

    if (const char* run = value_of(attrs, "Run")) {
        const char* runs = value_of(attrs, "Runs");
        const char* until = value_of(attrs, "RunsUntil");
        for (long i = 0, n = runs != nullptr ? atol(runs) : 1;
             i < n && (until == nullptr || access(until, F_OK) != 0); ++i) {
            char* argv[] = {const_cast<char*>(run), const_cast<char*>(resource), nullptr};
            char output[4096];
            output[0] = '\0';
            int status = -1;
            int rc = QENAgExecInContainer2(run, argv, output, sizeof output, &status);
            QENAgLogMsg1(3, kTag, kFile, __LINE__, 11, 0, "ran rc=%d status=%d output=|%s|", rc,
                         status, output);
        }
    }

    if (value_of(attrs, "ForkWait")) {
        std::string name = std::string("child") + resource;
        const auto previous = static_cast<pid_t>(reinterpret_cast<intptr_t>(QENAgGetCookie(name.c_str())));
        if (previous > 0) {
            const int status = collect_child(previous);
            if (status == -1)
                QENAgLogMsg1(3, kTag, kFile, __LINE__, 14, 0, "forkwait: the child was lost: %s",
                             strerror(errno));
            else
                QENAgLogMsg1(3, kTag, kFile, __LINE__, 14, 0, "forkwait: the child exited with %d",
                             WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        const pid_t child = fork_exiting(kForkWaitExit);
        QENAgSetCookie(name.c_str(), reinterpret_cast<void*>(static_cast<intptr_t>(child)));
    }

    if (value_of(attrs, "ThreadCalls")) {
        static thread_local int calls_on_thread = 0;
        *confidence = ++calls_on_thread;
    }

    bool block = value_of(attrs, "Block") != nullptr;
    if (const char* at = value_of(attrs, "BlockAt")) {
        std::string name = std::string("calls") + resource;
        intptr_t n = reinterpret_cast<intptr_t>(QENAgGetCookie(name.c_str())) + 1;
        QENAgSetCookie(name.c_str(), reinterpret_cast<void*>(n));
        block = n == atoi(at);
    }

    if (block) {
        char* name = strdup(resource);
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pthread_cleanup_push(QENAgDelString, name);
        pthread_cleanup_push(cleanup_note, name);
        pthread_cleanup_push(cleanup_mark, const_cast<char*>(value_of(attrs, "CancelMark")));
        pthread_cleanup_push(QENAgCloseFile, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        for (;;)
            pause();
        pthread_cleanup_pop(1);
        pthread_cleanup_pop(1);
        pthread_cleanup_pop(1);
        pthread_cleanup_pop(1);
    }
    return state ? atoi(state) : QENAG_UNKNOWN;
}

extern "C" void QENAgStartup(void)
{
    if (getenv("TEST_AGENT_NO_MONITOR"))
        return;
    QENAgSetLogCategory(77);
    AgentEntryPoints table;
    memset(&table, 0, sizeof table);
    table.monitor = test_monitor;
    QENAgRegisterEPStruct(QENAG_EP_TABLE_VERSION, &table);
    if (getenv("TEST_AGENT_STARTUP_CHILDREN") != nullptr &&
        getenv("TEST_AGENT_STARTUP_RESULT") != nullptr) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, startup_children, nullptr) == 0)
            pthread_detach(thread);
    }
}
