// DataServerAgent: monitors Sybase data servers. For each resource it checks
// the attributes, resolves the owner (in the resource's zone when it has
// one), finds the dataserver process and, when DetailMonitor is above 0, runs
// the monitor script on the first online cycle and then on every n-th.
#include "Sybase.h"

#include <assert.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "QENAgHelper.h"
#include "QENAgScript.h"
#include "SybaseCommon.h"
#include "qenagfw.h"

// Given C linkage, so C code can refer to this array by the unmangled name sybase_source_file.
extern "C" const char sybase_source_file[] = "Sybase";

#define SYB_TAG "sybase_monitor"
// Each logging macro fixes the tag to SYB_TAG, so every message from this file carries
// "sybase_monitor".
#define SYB_DBG(level, ...) SYB_DBG_T((level), SYB_TAG, __VA_ARGS__)
#define SYB_AGENT(sev, id, ...) SYB_AGENT_T((sev), SYB_TAG, (id), __VA_ARGS__)
#define SYB_BOTH(sev, id, ...) SYB_BOTH_T((sev), SYB_TAG, (id), __VA_ARGS__)

namespace {

// The attributes in the order they are read.
enum Attr {
    // Each enumerator indexes both kAttrNames and the v and present arrays in process_monitor;
    // A_COUNT, kept last, sizes all three.
    A_SERVER, A_OWNER, A_HOME, A_VERSION, A_SA, A_SAPSWD, A_USER, A_UPWORD, A_DB, A_TABLE,
    A_MONSCRIPT, A_DETAILMONITOR, A_COUNT
};
// The array is sized by A_COUNT, so an enumerator added to Attr without a name here leaves a null
// pointer in its slot.
constexpr const char* kAttrNames[A_COUNT] = {
    "Server", "Owner", "Home", "Version", "SA", "SApswd", "User", "UPword", "Db", "Table",
    "Monscript", "DetailMonitor",
};

// Directory that a Monscript beginning with "./" is resolved against in script_path.
constexpr char kScriptHome[] = "/opt/ZYLTqenone";
// The cycle counter's cookie name: never "dataserver" followed by anything,
// so it cannot meet a process cookie.
constexpr char kCycleCookiePrefix[] = "DetailCycle:";

// The script path in path (kSybPathBufSize bytes); false when it does not
// fit.
bool script_path(const char* monscript, char* path)
{
    size_t len;
    // Only a leading "./" is rewritten, and monscript + 1 keeps the slash: "./mon.sh" becomes
    // "/opt/ZYLTqenone/mon.sh". Any other value, relative or absolute, is copied as it is.
    if (strncmp(monscript, "./", 2) == 0) {
        QENAgStrlcpy(path, kScriptHome, kSybPathBufSize);
        len = QENAgStrlcat(path, monscript + 1, kSybPathBufSize);
    } else {
        len = QENAgStrlcpy(path, monscript, kSybPathBufSize);
    }
    // Every branch leaves in len the length the copy or append returned; a result of
    // kSybPathBufSize or more counts as not fitting.
    return len < static_cast<size_t>(kSybPathBufSize);
}

// Builds and checks the script path: it must fit and name a file its owner
// may execute. Logs message 28 when it does not.
bool usable_script(const char* monscript, char* path)
{
    bool fits = script_path(monscript, path);
    SYB_DBG(2, "Modified path of MonScript.");
    struct stat st;
    // When the path does not fit, stat is skipped by the short-circuit. Otherwise only the owner's
    // execute bit in the stat result is tested, not whether this process itself may run the file.
    if (!fits || stat(path, &st) != 0 || (st.st_mode & S_IXUSR) == 0) {
        // A path too long to build is shown as it was configured.
        SYB_BOTH(1, 28,
                 "Access to Monscript '%s' denied. Detail Monitoring will not be enabled!! "
                 "Please specify a valid file.",
                 fits ? path : monscript);
        return false;
    }
    return true;
}

// Returns a malloc'd name that the caller must free, or null when malloc fails. sizeof
// kCycleCookiePrefix already counts the terminator, so for resource "syb1" the size is 13 + 4 =
// 17, which is exactly "DetailCycle:syb1" plus its NUL.
char* cycle_cookie_name(const char* resource)
{
    size_t size = sizeof kCycleCookiePrefix + strlen(resource);
    char* name = static_cast<char*>(malloc(size));
    if (name != nullptr) {
        QENAgStrlcpy(name, kCycleCookiePrefix, size);
        QENAgStrlcat(name, resource, size);
    }
    return name;
}

// Moves the cycle counter on; true when the script runs in this cycle. The
// counter kept in the cookie runs 1..n (n, the DetailMonitor value, above 0).
bool detail_cycle_due(const char* resource, int n)
{
    assert(n > 0);
    char* cname = cycle_cookie_name(resource);
    if (cname == nullptr)
        return false;
    long counter = 0;
    // The handler frees cname if the thread is cancelled inside QENAgGetCookie or QENAgSetCookie.
    // pthread_cleanup_pop(1) runs it on the normal path too, and the push and pop must stay in the
    // same block.
    pthread_cleanup_push(QENAgDelString, cname);
    void* value = QENAgGetCookie(cname);
    if (value == nullptr) {
        SYB_DBG(2,
                "Cookie for detailed monitoring for resource %s not found. Creating it for first "
                "use.",
                resource);
    } else {
        // The counter is stored as the cookie's pointer value. Taking it modulo n rebases a value
        // left by a larger earlier n: a stored 4 with n now 2 gives 0, so this cycle's counter is
        // 1 and the script runs.
        counter = static_cast<long>(reinterpret_cast<intptr_t>(value)) % n;
    }
    counter += 1;
    assert(counter >= 1 && counter <= n);
    // The stored counter is at least 1, so a stored cookie is never null and cannot be mistaken
    // for a missing one. With n = 3 the cycles go 1 (run), 2, 3, 1 (run).
    QENAgSetCookie(cname, reinterpret_cast<void*>(static_cast<intptr_t>(counter)));
    pthread_cleanup_pop(1);
    int due = counter == 1 ? 1 : 0;
    SYB_DBG(2,
            "Should I do Detail Monitoring in this monitor cycle? Answer is |%d| (because "
            "monitorCycleNumber is |%d|)",
            due, static_cast<int>(counter));
    return due == 1;
}

// The detail step: runs the monitor script when the counter says so and maps
// its exit code to state and confidence.
void SybaseDetailMonitor(const char* resource, char* const* v, int n, int container_flag,
                         int* state, int* confidence)
{
    // *state is written only when the script cannot be run or reports a failure, so the caller's
    // QENAG_ONLINE stands when no run is due. *confidence changes only after a run is attempted.
    SYB_DBG(1, "DetailMonitor is set.  Value of DetailMonitor variable is |%d|", n);
    if (!detail_cycle_due(resource, n))
        return;
    SYB_DBG(0, "Performing detailed (in-depth) monitoring");
    char path[kSybPathBufSize];
    // The path is rebuilt and checked again on each due cycle, so a script removed or made
    // non-executable since process_monitor checked it still gives UNKNOWN.
    if (!usable_script(v[A_MONSCRIPT], path)) {
        *state = QENAG_UNKNOWN;
        *confidence = 0;
        return;
    }

    char output[kSybOutputSize];
    int status = 0;
    int rc = -1;
    // Thirteen slots: the script path as argv[0], the resource name, the ten attributes Server
    // through Table, and a null terminator. Monscript and DetailMonitor themselves are not passed.
    char** list = new (std::nothrow) char*[13];
    if (list == nullptr) {
        *state = QENAG_UNKNOWN;
        *confidence = 0;
        return;
    }
    // Handlers are popped in reverse order, the container name's first and then the list's. Both
    // run with argument 1 after the exec, and also if the thread is cancelled during it.
    pthread_cleanup_push(DelArgList, list);
    char* container_name = nullptr;
    if (container_flag == 1) {
        container_name = QENAgGetContainerName2();
        if (container_name != nullptr)
            SYB_DBG(2, "Passing container_name %s", container_name);
    }
    pthread_cleanup_push(QENAgDelString, container_name);
    list[0] = path;
    list[1] = const_cast<char*>(resource);
    list[2] = v[A_SERVER];
    list[3] = v[A_OWNER];
    list[4] = v[A_HOME];
    list[5] = v[A_VERSION];
    list[6] = v[A_SA];
    list[7] = v[A_SAPSWD];
    list[8] = v[A_USER];
    list[9] = v[A_UPWORD];
    list[10] = v[A_DB];
    list[11] = v[A_TABLE];
    list[12] = nullptr;
    // Cleared before the run, so when nothing is stored in output the output[0] checks below find
    // an empty string.
    memset(output, 0, sizeof output);
    rc = QENAgExecInContainer2(path, list, output, kSybOutputSize, &status);
    pthread_cleanup_pop(1);
    pthread_cleanup_pop(1);

    if (rc != 0) {
        SYB_BOTH(0, 23, "QENAgExec returned failure when trying to execute indepth test");
        *state = QENAG_UNKNOWN;
        *confidence = 0;
        return;
    }
    // status is read in the wait-status layout: a non-zero low byte means the script did not exit
    // normally, and its low seven bits give the signal, so 0x0009 is logged as 9.
    if ((status & 0xff) != 0) {
        // Killed by a signal: the message names it.
        if (output[0] != '\0')
            SYB_AGENT(4, 8, "User Message: %s", output);
        SYB_AGENT(1, 9, "Monitor procedure %s did not exit. Return value is %d", path,
                  status & 0x7f);
        *state = QENAG_UNKNOWN;
        *confidence = 0;
        return;
    }
    // The exit code sits in the second byte, so status 0x0100 gives code 1. rc is already known to
    // be 0 here.
    int code = (status >> 8) & 0xff;
    SYB_DBG(2, "Indepth script exit status was %d:%d", rc, code);
    // This monitor has no "unsure" exit code: 99 is read as any other.
    const QENAgScriptVerdict verdict = QENAgReadScriptExit(code);
    // An offline verdict sets both state and confidence. An online verdict keeps the caller's
    // state and takes its confidence from the exit code alone.
    if (verdict == QENAG_SCRIPT_OFFLINE) {
        if (output[0] != '\0')
            SYB_AGENT(3, 8, "User Message: %s", output);
        *state = QENAG_OFFLINE;
        *confidence = 0;
    } else if (verdict == QENAG_SCRIPT_ONLINE) {
        *confidence = QENAgScriptConfidence(code);
    } else {
        if (output[0] != '\0')
            SYB_AGENT(4, 8, "User Message: %s", output);
        SYB_BOTH(1, 29,
                 "Monitor script %s exited with a bad exit value (%d). Agent returning UNKNOWN.",
                 path, code);
        *state = QENAG_UNKNOWN;
        *confidence = 0;
    }
}

} // namespace

// Returns 1 when none of the seven listed values contains whitespace. Otherwise it returns 0, and
// SybFirstWithWhitespace is given name to report the offending one. Both passwords are left
// untouched, and Home and Monscript are passed to trim but not checked.
extern "C" int Validate(char* Server, char* Owner, char* Home, char* Version, char* SA,
                        char* SApswd, char* User, char* UPword, char* Db, char* Table,
                        char* Monscript, char* name)
{
    (void)SApswd;
    (void)UPword;
    for (char* value : {Server, Owner, Home, Version, SA, User, Db, Table, Monscript})
        trim(value);
    return SybFirstWithWhitespace({{Server, "Server"},
                                   {Owner, "Owner"},
                                   {Version, "Version"},
                                   {SA, "SA"},
                                   {User, "User"},
                                   {Db, "Db"},
                                   {Table, "Table"}},
                                  name)
               ? 0
               : 1;
}

// Passes SybFirstEmpty's result straight through; the caller treats any non-zero result as a
// missing attribute named in name.
extern "C" int IsNull(const char* Server, const char* Owner, const char* Home,
                      const char* Version, const char* SA, char* name)
{
    return SybFirstEmpty(
        {{Server, "Server"}, {Owner, "Owner"}, {Home, "Home"}, {Version, "Version"}, {SA, "SA"}},
        name);
}

extern "C" int IsNullDetailMonitorAttributes(const char* Monscript, const char* User,
                                             const char* UPword, const char* Db,
                                             const char* Table, char* name)
{
    return SybFirstEmpty({{Monscript, "MonScript"},
                          {User, "User"},
                          {UPword, "UPword"},
                          {Db, "Db"},
                          {Table, "Table"}},
                         name);
}

// The checks run in a fixed order, and each failure returns QENAG_UNKNOWN before any process
// search: whitespace, missing core attributes, the Monscript file, the DetailMonitor value, then
// the detail attributes.
extern "C" int process_monitor(const char* res_name, char** attrs, int* confidence)
{
    int state = QENAG_ONLINE;
    int ignored_confidence = 0;
    char name[kSybNameBufSize];
    // Later writes go through the pointer SybStartCycle returns, with ignored_confidence offered
    // to it, so confidence may no longer be the caller's pointer.
    confidence = SybStartCycle(SYB_TAG, confidence, &ignored_confidence, name);

    // A missing attribute reads as an empty value; a missing DetailMonitor
    // is invalid.
    char empty[A_COUNT] = {};
    // A missing attribute gets a pointer into the zeroed empty array, so every v entry is a
    // readable string.
    char* v[A_COUNT];
    bool present[A_COUNT];
    SybReadAttrs(attrs, kAttrNames, A_COUNT, empty, v, present);

    if (!Validate(v[A_SERVER], v[A_OWNER], v[A_HOME], v[A_VERSION], v[A_SA], v[A_SAPSWD],
                  v[A_USER], v[A_UPWORD], v[A_DB], v[A_TABLE], v[A_MONSCRIPT], name)) {
        SybLogContainsSpaces(SYB_TAG, name);
        return QENAG_UNKNOWN;
    }
    SYB_DBG(2, "Finished validation.");
    if (IsNull(v[A_SERVER], v[A_OWNER], v[A_HOME], v[A_VERSION], v[A_SA], name)) {
        SybLogNotSpecified(SYB_TAG, name);
        return QENAG_UNKNOWN;
    }
    SYB_DBG(2, "Finished null check.");

    char path[kSybPathBufSize];
    // Runs on every cycle, even when DetailMonitor is 0, so an unusable Monscript makes the
    // resource UNKNOWN in either case.
    if (!usable_script(v[A_MONSCRIPT], path))
        return QENAG_UNKNOWN;
    SYB_DBG(2, "Finished checking permissions of MonScript.");

    const char* dm = v[A_DETAILMONITOR];
    SYB_DBG(1, "Checking validity of DetailMonitor attribute (current value: |%s|)", dm);
    char* ep = nullptr;
    errno = 0;
    long number = strtol(dm, &ep, 10);
    int err = errno;
    // An empty but present value is accepted as 0, since strtol then leaves ep at the start of the
    // string and *ep is '\0'. "3x" stops at 'x' and is refused, "-1" fails the range test, and a
    // value past LONG_MAX sets errno.
    if (err != 0 || !present[A_DETAILMONITOR] || *ep != '\0' || number < 0 || number > INT_MAX) {
        SYB_AGENT(1, 3, "Incorrect value specified for DetailMonitor (%ld). Resource state is "
                        "UNKNOWN.",
                  number);
        SYB_DBG(0,
                "Incorrect value specified for DetailMonitor (%ld) (errno:%d, "
                "strDetailMonitor:|%s|, *ep:|%u|). Resource state is UNKNOWN.",
                number, err, dm, static_cast<unsigned>(static_cast<unsigned char>(*ep)));
        return QENAG_UNKNOWN;
    }
    int n = static_cast<int>(number);
    // The detail attributes are required only when a script will actually run, that is when n is
    // above 0.
    if (n > 0 && IsNullDetailMonitorAttributes(v[A_MONSCRIPT], v[A_USER], v[A_UPWORD], v[A_DB],
                                               v[A_TABLE], name)) {
        SybLogNotSpecified(SYB_TAG, name);
        return QENAG_UNKNOWN;
    }

    const SybFinderParams params = {
        "dataserver", "-s", v[A_SERVER], "Cookie name is: %s.", v[A_SERVER], SYB_TAG,
    };
    int container_flag = 0;
    // Any result other than QENAG_ONLINE from the process search becomes this cycle's state
    // unchanged. The container_flag it sets decides whether the script gets a container name.
    int located = SybLocateServer(&params, res_name, v[A_OWNER], &container_flag);
    if (located != QENAG_ONLINE)
        return located;

    *confidence = kQENAgFoundConfidence;
    // The found-process confidence is set first, so with detail monitoring off it is the value
    // reported, and otherwise the script's verdict may overwrite it.
    if (n == 0)
        return QENAG_ONLINE;
    // state starts as QENAG_ONLINE and is changed only by the detail step.
    SybaseDetailMonitor(res_name, v, n, container_flag, &state, confidence);
    return state;
}

extern "C" void QENAgStartup(void)
{
    // Registers process_monitor with the framework at agent start, so it runs for each resource.
    SybRegisterMonitor(process_monitor);
}
