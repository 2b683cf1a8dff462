// The agent framework: libqenagfw.so.
//
// An agent program links libqenagfw and defines only
//     extern "C" void QENAgStartup(void);
// and its monitor entry point. The framework's main (build the program with
// qen_agent() from agents/include/CMakeLists.txt) is
//
//   <Agent> --config FILE [--cycles N] [--interval SECONDS] [--log-dir DIR]
//           [--debug LEVELS] | --help
//
// Defaults: run until killed, 60 seconds between cycles (0 to 86400), logs
// in the current directory (created when missing), no debug traces
// (LEVELS: a list such as 0,2, or all). An unknown or malformed option
// prints what is wrong with it and the usage line on stderr and exits 2.
//
// Configuration file: one section per resource.
//     [ResourceName]
//     Attribute=value          value = everything after the first '=' to the
//                              end of the line, blanks and tabs kept but
//                              those right after '='; blanks around the
//                              name do not count; a repeated attribute adds
//                              an element
//     Attribute=               one empty element
//     Attribute                zero elements
//     @ContainerCapable=1      result of QENAgIsContainerCapable (default 0)
//     @ContainerId=3           result of QENAgGetContainerID2 (default 0)
//     @ContainerName=z1        result of QENAgGetContainerName2 (default none)
//     @ContainerRoot=/dir      directory standing for the zone's root
//     @Timeout=60              seconds before the monitor's thread is
//                              cancelled (default 60)
//     # comment                (lines beginning with '#'; empty lines are skipped)
// Lines may end in CRLF; a UTF-8 byte-order mark at the start of the file is
// skipped. A line holds at most 65,536 bytes before its line end, a file at
// most 16 MiB (16,777,216 bytes), and no NUL byte; the numbers of the
// @ settings fit an int. A malformed file prints "FILE:LINE: reason" on
// stderr and exits 2 (a file past its limit: at the line where the limit is
// passed, having read no further), as does a file without any resource
// section.
//
// Run: QENAgStartup is called once; then on every cycle the registered monitor
// is called for every resource, each on a thread of its own (deferred
// cancellation), and cancelled as soon as it runs past the resource's own
// timeout, whatever the calls before it in the file still do. One line per
// call goes to stdout (flushed), in the order of the file:
//     cycle=N resource=NAME state=S confidence=C
//     cycle=N resource=NAME cancelled
//     cycle=N resource=NAME not started: REASON
// "cancelled": the monitor ran past the resource's timeout (written once the
// cancel has run and every line before it is written, whatever later
// resources still do). "not started": no thread could be made for the call
// (REASON: strerror of the error of pthread_create); the agent log and the
// console say the same (severity 2, id 9001, tag QENAgMain) and the next
// cycle tries again. When a line cannot be written (stdout on a full disk),
// the run ends after that cycle with the reason on stderr and exit code 1.
//
// Children: the framework waits for no child of the agent but the keepers
// of its program runs (see QENAgExecInContainer2), each by its own handle.
// A child that the agent's own code starts (fork, system, popen,
// posix_spawn, in any thread) keeps its exit status for that code, whenever
// the code collects it; what a run leaves behind goes to the first process
// of the pid namespace, as any orphan does. An agent that is itself that
// first process (pid 1, a container's entry point) gets every orphan of
// its namespace, whatever it does: there, and only there, the framework
// reaps every child of the agent that has ended (at the start and the end
// of each cycle, and every second between cycles), so that none is left a
// zombie. Such an agent's own code cannot rely on the exit status of a child
// it starts: the framework may reap the child first, and the code's wait
// then fails with ECHILD (system and pclose return -1).
// The attribute vector is rebuilt for every call: name, count as decimal
// text, the values, ..., NULL.
//
// Logs: three files in the log directory, appended to:
//     agent.log     QENAgLogMsg1
//     console.log   QENAgLogConsoleMsg1
//     debug.log     QENAgLogDbgMsg1, only the levels --debug names
// one line each (written with one write(2), under a mutex, with cancellation
// disabled):
//     resource=R category=C severity=S id=I tag=T file=F line=L: text
//     resource=R category=C level=D tag=T file=F line=L: text
// R is the resource whose entry point runs on the calling thread ("-" for
// none). The text is written as formatted; a text holding newlines spans
// several lines of the file. Without the framework's main (unit tests) the
// lines are kept in memory instead (see qenagfw_test.h).
//
// Running a program in a container: when the current resource has
// @ContainerCapable=1 and a @ContainerRoot, QENAgExecInContainer2 runs the
// program at <root><path> (e.g. /usr/bin/id -> <root>/usr/bin/id), with argv
// unchanged; otherwise it runs the path itself.
#ifndef QEN_QENAGFW_H
#define QEN_QENAGFW_H

#include <stddef.h>

#include "psinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resource states a monitor returns.
#define QENAG_OFFLINE 0
#define QENAG_ONLINE 1
#define QENAG_UNKNOWN 2

// The monitor entry point: (resource name, attribute vector, confidence out)
// -> resource state.
typedef int (*QENAgMonitorFn)(const char* res_name, char** attrs, int* confidence);
// Any other entry point (the agents of this pack implement none).
typedef void (*QENAgEntryPointFn)(void);

// The ten-slot entry-point table. Slot 3 is the monitor.
typedef struct AgentEntryPoints {
    QENAgEntryPointFn online;       // slot 0
    QENAgEntryPointFn offline;      // slot 1
    QENAgEntryPointFn clean;        // slot 2
    QENAgMonitorFn monitor;         // slot 3
    QENAgEntryPointFn open;         // slot 4
    QENAgEntryPointFn close;        // slot 5
    QENAgEntryPointFn attr_changed; // slot 6
    QENAgEntryPointFn action;       // slot 7
    QENAgEntryPointFn info;         // slot 8
    QENAgEntryPointFn shutdown;     // slot 9
} AgentEntryPoints;

#define QENAG_EP_TABLE_VERSION 2 // version of QENAgRegisterEPStruct
#define QENAG_EP_INIT_VERSION 4  // version of QENAgInitEntryPointStruct
#define QENAG_EP_ID_MONITOR 5    // id of the monitor for QENAgSetEntryPoint

// Registers a table (copied before the call returns). 0, or -1 for another
// version or a NULL table.
int QENAgRegisterEPStruct(int version, const AgentEntryPoints* table);
// Clears the registered table. 0, or -1 for another version.
int QENAgInitEntryPointStruct(int version);
// Sets one entry point by id; only QENAG_EP_ID_MONITOR is known. 0 or -1.
int QENAgSetEntryPoint(int id, QENAgMonitorFn fn);
// Sets the log category that every log line carries.
void QENAgSetLogCategory(int category);

// Agent log and console: severity, function tag, source file, line, message
// id, 0, printf format and arguments.
void QENAgLogMsg1(int severity, const char* tag, const char* file, int line, int msgid, int flags,
                  const char* fmt, ...) __attribute__((format(printf, 7, 8)));
void QENAgLogConsoleMsg1(int severity, const char* tag, const char* file, int line, int msgid,
                         int flags, const char* fmt, ...) __attribute__((format(printf, 7, 8)));
// Debug log: level, function tag, source file, line, 0, format and arguments.
void QENAgLogDbgMsg1(int level, const char* tag, const char* file, int line, int flags,
                     const char* fmt, ...) __attribute__((format(printf, 6, 7)));

// Bounded copy and append (size = bytes of dst); the result is always
// NUL-terminated when size > 0. They return the length of the text they tried
// to make (strlen(src), or the initial length of dst plus strlen(src)).
size_t QENAgStrlcpy(char* dst, const char* src, size_t size);
size_t QENAgStrlcat(char* dst, const char* src, size_t size);

// Process-wide cookie store. The name is copied; the value (a pointer, or an
// integer held in one) is kept as it is, never dereferenced or freed. Set with
// NULL clears the cookie. Set returns 0 (-1 for a NULL name).
void* QENAgGetCookie(const char* name);
int QENAgSetCookie(const char* name, void* value);

// Container queries for the resource whose entry point runs on this thread.
int QENAgIsContainerCapable(void);  // the resource's @ContainerCapable
int QENAgGetContainerID2(void);     // -1 zone not running, 0 global zone, else the zone id
char* QENAgGetContainerName2(void); // malloc'ed copy of the name, or NULL; free with QENAgDelString
// 1 when the process of the record is in the current resource's zone
// (pr_zoneid equals the resource's container id, 0 without one), else 0.
int QENAgIsProcInContainer(const psinfo_t* psinfo);

// The uid of a user from the user database: 0 with *uid and *euid set to
// the user's uid and *other to its group id; -1 (nothing written) for an
// unknown user.
int QENAgGetUID(const char* user, int* uid, int* euid, int* other);

// Runs path with argv (NULL-terminated, argv[0] = path) in the current
// resource's container when it has one (see above), with stdout and stderr
// collected; waits for it. output receives the first size-1 bytes of what it
// wrote, NUL-terminated (the rest is read and dropped). *status receives the
// raw wait status. Returns 0 when the program ran; -1 when it could not be
// started (exec failure included; *status is then left untouched). The
// program (stdin /dev/null, stdout and stderr the collected output, no
// signal blocked) leads a process group of its own; its parent is a keeper
// process of the call (the program qenagfw_keeper beside this library,
// started with posix_spawn), which adopts every descendant of the program
// whose parent ends.
// A run is its cgroup with every cgroup below it, where the agent can make
// one (a cgroup2 hierarchy with cgroup.kill, Linux 5.14, and a cgroup of
// the agent's own it may write: root, a systemd unit with Delegate=yes, or
// a writable cgroup the agent is in): <agent's cgroup>/qenagfw-<agent
// pid>-<tag>/<n>, where the agent's cgroup is the one the calling thread is
// in at that call, found in the cgroup2 mount it sees, and
// qenagfw-<agent pid>-<tag> is the agent's home there, held locked (flock)
// for the agent's life: the agent holds one descriptor (close-on-exec) per
// home for its life. The keeper enters the run's cgroup before it starts
// the program, so that everything the run starts is in it or below it,
// whatever session or group it moves to (but what moves itself to a cgroup
// outside it). Elsewhere a run is its program's process group and what the
// keeper adopts: where the agent's cgroup lies outside the mounts it sees,
// may not be written, or the run's cgroup cannot be made or entered, that
// call runs this way; agent.log says, when the agent starts and whenever
// it changes, which way the agent takes and why.
// A cancelled caller ends the run: the keeper sends SIGTERM to the group
// and to each adopted process (with a cgroup: to each process the cgroup
// lists, and to nothing else), then, after a grace of half a second,
// SIGKILL until none is left or a second has passed; then, with a cgroup,
// the agent kills the run's cgroup, whatever became of the keeper, and
// waits a second at most until it is empty. What is still there then is
// named in agent.log (pid, user, command; 32 of them, then how many more)
// and left running. The cancellation goes on within that bound and a
// second's margin (a second more with a cgroup). So does the keeper when
// the agent process dies. Nothing outside the run is ever signalled: not a
// process the run handed its output to, not another call's processes, not
// the agent's own children.
// A call that returns leaves what the program left running alone: its
// cgroup stays, with every cgroup below it, while something runs in it or
// below it, and is removed once empty (looked at each cycle, and by any
// later agent of the same cgroup once this one has ended);
// `echo 1 > <cgroup>/cgroup.kill` ends such leftovers by hand.
// A keeper that is lost (killed, or stopped or slow past its bound) is
// named in agent.log, with what the agent ended of the run. When the call
// had finished (the keeper had reported the program's end, the output had
// ended, and no cancel came), nothing more is done: the call returns the
// program's status, and what the program left is left running. Otherwise,
// with a cgroup, the run's cgroup is killed; without, the program and its
// process group are ended through the program's handle (a pidfd), never
// through a pid or group id alone: where the kernel cannot signal a group
// through a handle (before Linux 6.9), the group's members are ended one
// by one, each through a handle of its own closed as soon as it is
// signalled, and only while the program's handle shows that the group's id
// is still the program's (the program is not reaped: it runs, or it has
// ended and its keeper, which the agent kills only after this, or the
// agent holds it); the group of a program that has been reaped is not
// signalled, and the log says so; what the run started outside the group
// is left running. What could not be ended is named. A call whose keeper
// was lost before the program's end returns at once: -1 with errno
// ECHILD. A cancelled call whose keeper is lost goes on within the bound
// above and two seconds more. A keeper that cannot enter the run's cgroup
// starts the program without one (the run is then its process group), and
// agent.log says why: no call fails to start for its cgroup.
int QENAgExecInContainer2(const char* path, char* const* argv, char* output, int size, int* status);

// Cleanup routines for pthread_cleanup_push; both ignore NULL / negative.
// QENAgDelString releases with free(): give it memory from malloc, calloc or
// strdup (or QENAgGetContainerName2).
void QENAgDelString(void* p);
// The argument is the descriptor itself: (void*)(intptr_t)fd.
void QENAgCloseFile(void* fd);

// The framework's main, called by the main of every agent program with the
// program's QENAgStartup.
int QENAgMain(int argc, char** argv, void (*startup)(void));

#ifdef __cplusplus
}
static_assert(offsetof(AgentEntryPoints, monitor) == 3 * sizeof(void*));
static_assert(sizeof(AgentEntryPoints) == 10 * sizeof(void*));
#endif

#endif
