// Internal state shared by the framework's sources.
#ifndef QEN_QENAGFW_INTERNAL_H
#define QEN_QENAGFW_INTERNAL_H

#include <pthread.h>

#include <string>

#include "nocancel.h"
#include "qenagfw.h"

namespace qenagfw {

// Framework settings of one resource (the '@' lines of the configuration).
struct ResourceSettings {
    std::string name;
    int container_capable = 0;
    int container_id = 0;
    std::string container_name;
    std::string container_root;
    int timeout = 60;
};

// The resource whose entry point runs on the calling thread, or nullptr.
const ResourceSettings* current_resource();
void set_current_resource(const ResourceSettings* res);

// The framework's own log lines: their file, and the severity of an error.
constexpr char kLogFile[] = "qenagfw";
constexpr int kSeverityError = 2;

// Log kinds, also the values of QENAgTestLogKind.
enum LogKind { LOG_AGENT = 1, LOG_CONSOLE = 2, LOG_DEBUG = 4 };

// Opens agent.log, console.log and debug.log in dir; from then on lines go
// to the files instead of the in-memory store. false with errno on failure.
bool open_log_files(const std::string& dir);

// Debug levels: bit n of a mask stands for level n. The framework's main
// sets the mask from --debug (none by default); until then (unit tests)
// every level is written.
constexpr unsigned kMaxDebugLevel = 31;
constexpr unsigned kAllDebugLevels = ~0u;
void set_debug_levels(unsigned mask);

// The registered monitor and log category.
QENAgMonitorFn registered_monitor();
int log_category();

// The framework's main notes whether the agent is the first process of its
// pid namespace, to which every orphan of the namespace comes
// (own_children.cpp).
void note_first_process();
// Where the agent is the first process of its pid namespace, and only
// there, reaps its children that have ended (what comes to it, and its own
// code's children alike: qenagfw.h says so), but never a keeper a run still
// waits on, nor anything while a run's keeper has ended and that run is not
// over. Elsewhere nothing: the framework waits for its keepers alone.
void reap_orphans();

// The log's part of the framework's fork handlers (run_cgroup.cpp): a
// fork takes the log's mutex, so that a child forked without exec while
// another thread writes a line finds it free.
void log_fork_prepare();
void log_fork_parent();
void log_fork_child();
// The entry points' and the cookies' part of them (qenagfw.cpp): their
// mutexes, taken last (no other is taken under them).
void api_fork_prepare();
void api_fork_parent();
void api_fork_child();

// Turns cancellation off for the life of the object.
using ::NoCancel;

// Holds a mutex for the life of the object (a cancellation's unwind lets
// it go too).
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexLock() { pthread_mutex_unlock(&mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t& mutex_;
};

} // namespace qenagfw

#endif
