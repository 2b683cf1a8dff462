// The framework's main: options, the resource configuration and the monitor
// cycles.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw_internal.h"
#include "qenagfw.h"
#include "qenagfw_test.h"
#include "run_internal.h"

namespace qenagfw {
namespace {

struct Attribute {
    std::string name;
    std::vector<std::string> values;
};

struct Resource {
    ResourceSettings settings;
    std::vector<Attribute> attrs;
};

struct Options {
    std::string config;
    long cycles = -1; // -1: until killed
    double interval = 60;
    std::string log_dir = ".";
    unsigned debug_levels = 0; // none
};

constexpr double kMaxInterval = 86400; // one day

// Limits of a configuration file, far above what any real one holds (a
// line of a few hundred bytes, a few hundred resources): one line without
// its line end, and the whole file (room for some 100,000 resources). A
// file past either is refused at the line where the limit is passed.
constexpr size_t kMaxConfigLineBytes = 64 * 1024;
constexpr size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
// A UTF-8 byte-order mark, which some editors put at the start of a file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kUsage[] =
    "usage: %s --config FILE [--cycles N] [--interval SECONDS] [--log-dir DIR] "
    "[--debug LEVELS]\n";

[[noreturn]] void usage(const char* prog)
{
    fprintf(stderr, kUsage, prog);
    exit(2);
}

// A refused option: what is wrong with it, then the usage line.
[[noreturn]] void refuse(const char* prog, const char* option, const std::string& why)
{
    fprintf(stderr, "%s: %s: %s\n", prog, option, why.c_str());
    usage(prog);
}

[[noreturn]] void help(const char* prog)
{
    printf(kUsage, prog);
    printf("\n"
           "Runs the agent's monitor for every resource of the configuration, once per cycle.\n"
           "\n"
           "  --config FILE       the resource configuration: one [NAME] section per resource,\n"
           "                      then Attribute=value lines (see the README)\n"
           "  --cycles N          stop after N cycles (a whole number from 1); default: run\n"
           "                      until killed\n"
           "  --interval SECONDS  pause between cycles, from 0 to 86400 (fractions allowed);\n"
           "                      default 60\n"
           "  --log-dir DIR       where agent.log, console.log and debug.log are appended to;\n"
           "                      created when missing; default: the current directory\n"
           "  --debug LEVELS      the debug levels written to debug.log: a list such as 0,2,\n"
           "                      or all; default: none\n"
           "  --help              this text\n"
           "\n"
           "Output: one line per resource and cycle, in the order of the configuration:\n"
           "  cycle=N resource=NAME state=S confidence=C\n"
           "      S is the monitor's state (0 offline, 1 online, 2 unknown; the listener\n"
           "      agent reports 5 when no listener process runs), C its confidence 0..100\n"
           "  cycle=N resource=NAME cancelled\n"
           "      the monitor ran past the resource's @Timeout and was stopped\n"
           "  cycle=N resource=NAME not started: REASON\n"
           "      the monitor's thread could not be started in this cycle (REASON: the\n"
           "      system's, as in the agent log and the console)\n");
    exit(fflush(stdout) == 0 ? 0 : 1);
}

// "0,2" or "all": the mask of debug levels; false for anything else.
bool parse_debug_levels(const char* text, unsigned* mask)
{
    if (strcmp(text, "all") == 0) {
        *mask = kAllDebugLevels;
        return true;
    }
    unsigned m = 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned level = 0;
        while (*p >= '0' && *p <= '9') {
            level = level * 10 + static_cast<unsigned>(*p++ - '0');
            if (level > kMaxDebugLevel)
                return false;
        }
        m |= 1u << level;
        if (*p == '\0')
            break;
        if (*p++ != ',')
            return false;
    }
    *mask = m;
    return true;
}

Options parse_options(int argc, char** argv)
{
    Options opt;
    const char* prog = argc > 0 && argv[0] ? argv[0] : "agent";
    bool have_config = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help(prog);
        const bool known = arg == "--config" || arg == "--cycles" || arg == "--interval" ||
                           arg == "--log-dir" || arg == "--debug";
        if (!known)
            refuse(prog, argv[i], "unknown option");
        if (i + 1 >= argc)
            refuse(prog, argv[i], "needs a value");
        const char* value = argv[++i];
        char* end = nullptr;
        errno = 0;
        if (arg == "--config") {
            opt.config = value;
            have_config = true;
        } else if (arg == "--cycles") {
            opt.cycles = strtol(value, &end, 10);
            const bool whole = end != value && *end == '\0';
            if (whole && errno == ERANGE && opt.cycles > 0)
                refuse(prog, "--cycles",
                       std::string("'") + value + "' is too large (at most " +
                           std::to_string(std::numeric_limits<long>::max()) + ")");
            if (!whole || errno != 0 || opt.cycles < 1)
                refuse(prog, "--cycles", std::string("'") + value + "' is not a whole number from 1");
        } else if (arg == "--interval") {
            opt.interval = strtod(value, &end);
            // A number too close to 0 for a double (1e-400) is taken as the
            // nearest one there is; one too large is out of range anyway.
            const bool underflow = errno == ERANGE && fabs(opt.interval) <= 1;
            if ((errno != 0 && !underflow) || end == value || *end != '\0' ||
                !isfinite(opt.interval) || opt.interval < 0 || opt.interval > kMaxInterval)
                refuse(prog, "--interval",
                       std::string("'") + value + "' is not a number of seconds from 0 to 86400");
        } else if (arg == "--log-dir") {
            if (*value == '\0')
                refuse(prog, "--log-dir", "the directory name is empty");
            opt.log_dir = value;
        } else {
            if (!parse_debug_levels(value, &opt.debug_levels))
                refuse(prog, "--debug",
                       std::string("'") + value +
                           "' is not a list of levels 0 to 31 such as 0,2, nor all");
        }
    }
    if (!have_config)
        refuse(prog, "--config", "no configuration file was given");
    return opt;
}

// A refusal of the configuration at a line: "FILE:LINE: why".
std::string config_error(const std::string& file, int line, const std::string& why)
{
    return file + ":" + std::to_string(line) + ": " + why;
}

// How a number of a framework setting read.
enum class IntText { kOk, kNotANumber, kTooSmall, kTooLarge };

// A whole decimal number that fits an int, nothing else on the line.
IntText parse_int(const std::string& text, int& out)
{
    if (text.empty())
        return IntText::kNotANumber;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0')
        return IntText::kNotANumber;
    if ((errno == ERANGE && v < 0) || v < std::numeric_limits<int>::min())
        return IntText::kTooSmall;
    if (errno == ERANGE || v > std::numeric_limits<int>::max())
        return IntText::kTooLarge;
    out = static_cast<int>(v);
    return IntText::kOk;
}

// "" when an int setting read, else the refusal of setting's value.
std::string int_setting(const char* setting, const std::string& value, int& out)
{
    switch (parse_int(value, out)) {
    case IntText::kOk:
        return "";
    case IntText::kNotANumber:
        return std::string(setting) + " is not a number";
    case IntText::kTooSmall:
    case IntText::kTooLarge:
        break;
    }
    return std::string(setting) + " is out of range (" +
           std::to_string(std::numeric_limits<int>::min()) + " to " +
           std::to_string(std::numeric_limits<int>::max()) + ")";
}

constexpr char kBlanks[] = " \t";

// text without the blanks and tabs at its ends.
std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A line's name and value: blanks around the name and after '=' do not
// count; the rest of the value stays as written. has_value is false for a
// line without '='.
void split_line(const std::string& line, std::string* name, std::string* value, bool* has_value)
{
    size_t eq = line.find('=');
    *has_value = eq != std::string::npos;
    *name = trimmed(line.substr(0, eq));
    if (*has_value) {
        size_t start = line.find_first_not_of(kBlanks, eq + 1);
        *value = start == std::string::npos ? std::string() : line.substr(start);
    } else {
        value->clear();
    }
}

// The lines of a configuration file, read in pieces of kConfigReadChunk,
// each line without its end ("\n", or "\r\n"). A line over
// kMaxConfigLineBytes, or a file over kMaxConfigFileBytes, stops the reading
// where the limit is passed, so that neither a file without line ends
// (/dev/zero) nor an endless one takes more memory than a line's limit.
class ConfigLines {
public:
    enum Result { kLine, kEnd, kLineTooLong, kFileTooLarge, kReadError };

    explicit ConfigLines(int fd) : fd_(fd) {}

    // The next line into line; lineno() is then its number (for every
    // result but kEnd; kReadError leaves errno set).
    Result next(std::string& line)
    {
        line.clear();
        ++lineno_;
        for (;;) {
            assert(line.size() <= kMaxConfigLineBytes + 1 && consumed_ <= kMaxConfigFileBytes);
            if (pos_ == len_) {
                if (!refill())
                    return kReadError;
                if (len_ == 0) // the end of the file: a last line without its "\n"
                    return line.empty() ? kEnd : finish(line);
            }
            const char* start = chunk_ + pos_;
            const size_t avail = len_ - pos_;
            const void* nl = memchr(start, '\n', avail);
            const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start)
                                   : avail;
            const size_t used = take + (nl ? 1 : 0);
            if (used > kMaxConfigFileBytes - consumed_)
                return kFileTooLarge;
            // One byte more than the limit may be a CR before the "\n".
            if (take > kMaxConfigLineBytes + 1 - line.size())
                return kLineTooLong;
            line.append(start, take);
            pos_ += used;
            consumed_ += used;
            if (nl)
                return finish(line);
        }
    }

    int lineno() const { return lineno_; }

private:
    bool refill()
    {
        ssize_t n;
        do
            n = read(fd_, chunk_, sizeof chunk_);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
    }

    Result finish(std::string& line) const
    {
        if (!line.empty() && line.back() == '\r') // CRLF line ends
            line.pop_back();
        return line.size() > kMaxConfigLineBytes ? kLineTooLong : kLine;
    }

    static constexpr size_t kConfigReadChunk = 64 * 1024;
    int fd_;
    char chunk_[kConfigReadChunk];
    size_t pos_ = 0, len_ = 0; // the unread part of chunk_
    size_t consumed_ = 0;      // bytes of the file taken into lines
    int lineno_ = 0;
    static_assert(kMaxConfigLineBytes < kMaxConfigFileBytes);
};

// What is wrong with a line that ConfigLines could not give (got is neither
// kLine nor kEnd), as the main prints it.
std::string line_error(const std::string& file, ConfigLines::Result got, int lineno)
{
    if (got == ConfigLines::kReadError)
        return file + ": cannot read: " + strerror(errno);
    if (got == ConfigLines::kLineTooLong)
        return config_error(file, lineno,
                            "line longer than the limit of " +
                                std::to_string(kMaxConfigLineBytes) + " bytes");
    assert(got == ConfigLines::kFileTooLarge);
    return config_error(file, lineno,
                        "file larger than the limit of " + std::to_string(kMaxConfigFileBytes) +
                            " bytes (passed in this line)");
}

// A framework setting ("@key=value") of a resource; returns why it is
// refused, or "" when it is taken.
std::string framework_setting(ResourceSettings& s, const std::string& key, const std::string& value)
{
    if (key == "ContainerCapable")
        return int_setting("ContainerCapable", value, s.container_capable);
    if (key == "ContainerId")
        return int_setting("ContainerId", value, s.container_id);
    if (key == "ContainerName") {
        s.container_name = value;
        return "";
    }
    if (key == "ContainerRoot") {
        s.container_root = value;
        return "";
    }
    if (key == "Timeout") {
        const IntText t = parse_int(value, s.timeout);
        if (t == IntText::kTooLarge)
            return "Timeout is too large (at most " +
                   std::to_string(std::numeric_limits<int>::max()) + " seconds)";
        if (t != IntText::kOk || s.timeout < 1)
            return "Timeout is not a positive number";
        return "";
    }
    return "unknown framework setting @" + key;
}

// Reads the resources of a configuration file into resources; returns what
// is wrong with the file (the message the main prints), or "" when nothing is.
std::string read_config(const std::string& file, std::vector<Resource>& resources)
{
    resources.clear();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return file + ": cannot open: " + strerror(errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    auto lines = std::make_unique<ConfigLines>(fd);

    std::unordered_set<std::string> names;                 // of the resources so far
    std::unordered_map<std::string, size_t> attr_index;    // the current resource's, into attrs
    std::string raw;
    for (;;) {
        const ConfigLines::Result got = lines->next(raw);
        const int lineno = lines->lineno();
        if (got == ConfigLines::kEnd)
            break;
        if (got != ConfigLines::kLine)
            return line_error(file, got, lineno);
        assert(raw.size() <= kMaxConfigLineBytes);
        if (memchr(raw.data(), '\0', raw.size()) != nullptr)
            return config_error(file, lineno, "NUL byte in the line (a configuration is text)");
        if (lineno == 1 && raw.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
            raw.erase(0, kByteOrderMark.size());
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3)
                return config_error(file, lineno, "malformed resource header (write [NAME])");
            std::string name = trimmed(line.substr(1, line.size() - 2));
            if (name.empty())
                return config_error(file, lineno, "malformed resource header (write [NAME])");
            if (!names.insert(name).second)
                return config_error(file, lineno, "resource " + name + " defined twice");
            resources.emplace_back();
            resources.back().settings.name = name;
            attr_index.clear();
            continue;
        }
        if (resources.empty())
            return config_error(file, lineno, "line outside a resource section (begin with [NAME])");
        Resource& res = resources.back();
        std::string name, value;
        bool has_value = false;
        // Attribute values keep their blanks at the end: only the raw line is
        // split for them (less its CR).
        split_line(line[0] == '@' ? line : raw.substr(raw.find_first_not_of(kBlanks)), &name,
                   &value, &has_value);
        if (line[0] == '@') {
            if (!has_value)
                return config_error(file, lineno, "framework setting without '='");
            const std::string refused = framework_setting(res.settings, trimmed(name.substr(1)), value);
            if (!refused.empty())
                return config_error(file, lineno, refused);
            continue;
        }
        if (name.empty())
            return config_error(file, lineno, "attribute without a name");
        if (!has_value)
            return config_error(file, lineno,
                         "line without '=' (write Attribute=value, or begin a comment with #)");
        auto [at, added] = attr_index.try_emplace(name, res.attrs.size());
        if (added)
            res.attrs.push_back(Attribute{name, {}});
        res.attrs[at->second].values.push_back(value);
    }
    if (resources.empty())
        return file + ": no resource section: the file must hold at least one [NAME] section";
    return "";
}

// One monitor call: the attribute vector it owns, and the outcome.
struct Call {
    const Resource* resource = nullptr;
    QENAgMonitorFn monitor = nullptr;
    std::vector<std::string> strings;
    std::vector<char*> vector;
    int state = 0;
    int confidence = 0;
};

void build_vector(Call& call)
{
    for (const Attribute& a : call.resource->attrs) {
        call.strings.push_back(a.name);
        call.strings.push_back(std::to_string(a.values.size()));
        for (const std::string& v : a.values)
            call.strings.push_back(v);
    }
    for (std::string& s : call.strings)
        call.vector.push_back(s.data());
    call.vector.push_back(nullptr);
}

// While a cancelled call's line waits for its cancel to have run, how often
// the driver looks whether it has.
constexpr long kCancelLookMillis = 10;
// The longest the driver waits without a look at the calls (a finished
// call, a deadline or a cancel to look at wakes it sooner).
constexpr long kLongestWaitMillis = 1000;
constexpr long kNanosPerMilli = 1000000;
constexpr long kNanosPerSecond = 1000000000;

// a + ms milliseconds.
struct timespec plus_millis(struct timespec a, long ms)
{
    a.tv_nsec += ms * kNanosPerMilli;
    a.tv_sec += a.tv_nsec / kNanosPerSecond;
    a.tv_nsec %= kNanosPerSecond;
    return a;
}

bool earlier(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What the driver waits on while a cycle's calls run: a count of the calls
// that have finished, which every monitor thread raises as its call
// finishes.
class CallsDone {
public:
    CallsDone()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cv_, &attr);
        pthread_condattr_destroy(&attr);
    }
    CallsDone(const CallsDone&) = delete;
    CallsDone& operator=(const CallsDone&) = delete;
    ~CallsDone() { pthread_cond_destroy(&cv_); }

    unsigned long count()
    {
        pthread_mutex_lock(&mutex_);
        const unsigned long n = finished_;
        pthread_mutex_unlock(&mutex_);
        return n;
    }

    void raise()
    {
        pthread_mutex_lock(&mutex_);
        ++finished_;
        pthread_cond_broadcast(&cv_);
        pthread_mutex_unlock(&mutex_);
    }

    // Waits until the count is no longer seen or the time until
    // (CLOCK_MONOTONIC) has come.
    void wait(unsigned long seen, const struct timespec& until)
    {
        pthread_mutex_lock(&mutex_);
        while (finished_ == seen && pthread_cond_timedwait(&cv_, &mutex_, &until) != ETIMEDOUT) {
        }
        pthread_mutex_unlock(&mutex_);
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv_;
    unsigned long finished_ = 0;
};

// The thread that runs one resource's monitor, cycle after cycle, so that
// every call of a resource finds what the previous one left in the
// thread's caches. It waits for a call, runs it and hands the outcome back.
// A call that runs past the resource's time-out is cancelled, and the
// thread ends with it; the next cycle starts a new one.
class MonitorThread {
public:
    explicit MonitorThread(CallsDone& done) : calls_done_(done)
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&posted_, &attr);
        pthread_condattr_destroy(&attr);
        pthread_mutex_init(&mutex_, nullptr);
    }
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;
    ~MonitorThread()
    {
        if (alive_) {
            pthread_mutex_lock(&mutex_);
            stop_ = true;
            pthread_cond_signal(&posted_);
            pthread_mutex_unlock(&mutex_);
            pthread_join(thread_, nullptr);
        }
        pthread_cond_destroy(&posted_);
        pthread_mutex_destroy(&mutex_);
    }

    // Hands the call to the thread, starting one when there is none. 0, or
    // the error of pthread_create when no thread could be started (the call
    // is then not made).
    int post(Call* call)
    {
        if (!alive_) {
            stop_ = false;
            call_ = nullptr;
            if (int err = pthread_create(&thread_, nullptr, main, this); err != 0)
                return err;
            alive_ = true;
        }
        pthread_mutex_lock(&mutex_);
        call_ = call;
        done_ = false;
        pthread_cond_signal(&posted_);
        pthread_mutex_unlock(&mutex_);
        return 0;
    }

    // Cancels the posted call, which is late; cancel_ran() waits for the
    // cancel to have run.
    void cancel() { pthread_cancel(thread_); }

    // Whether the posted call has finished, without waiting.
    bool finished()
    {
        pthread_mutex_lock(&mutex_);
        const bool finished = done_;
        pthread_mutex_unlock(&mutex_);
        return finished;
    }

    // Waits at most ms milliseconds for the thread cancelled by cancel() to
    // end, and so to have run its cancellation (its cleanup handlers, the
    // cancel of a script run among them); whether it has. An ended thread
    // is joined; finished() then tells whether the call finished all the
    // same, just before the cancel arrived.
    bool cancel_ran(long ms)
    {
        if (!alive_)
            return true;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const struct timespec until = plus_millis(now, ms);
        if (pthread_clockjoin_np(thread_, nullptr, CLOCK_MONOTONIC, &until) != 0)
            return false;
        alive_ = false;
        return true;
    }

private:
    static void unlock(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

    // The next call, or nullptr when the thread is to end. A cancel that
    // arrives while the thread waits here ends it.
    Call* next()
    {
        Call* call;
        pthread_mutex_lock(&mutex_);
        pthread_cleanup_push(unlock, &mutex_);
        while (call_ == nullptr && !stop_)
            pthread_cond_wait(&posted_, &mutex_);
        call = call_;
        call_ = nullptr;
        pthread_cleanup_pop(1);
        return call;
    }

    void finish(Call* call, int state, int confidence)
    {
        pthread_mutex_lock(&mutex_);
        call->state = state;
        call->confidence = confidence;
        done_ = true;
        pthread_mutex_unlock(&mutex_);
        calls_done_.raise();
    }

    static void* main(void* arg)
    {
        auto* self = static_cast<MonitorThread*>(arg);
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
#ifdef QEN_TEST_HOOKS
        pthread_cleanup_push(QENAgTestCancelGuard, nullptr);
#endif
        while (Call* call = self->next()) {
            set_current_resource(&call->resource->settings);
            int confidence = 0;
            int state = call->monitor(call->resource->settings.name.c_str(), call->vector.data(),
                                      &confidence);
            set_current_resource(nullptr);
            self->finish(call, state, confidence);
        }
#ifdef QEN_TEST_HOOKS
        pthread_cleanup_pop(0);
#endif
        return nullptr;
    }

    CallsDone& calls_done_;
    pthread_t thread_{};
    bool alive_ = false;         // the driver's own: thread_ runs
    pthread_mutex_t mutex_;
    pthread_cond_t posted_;      // a call was posted, or stop_ set
    Call* call_ = nullptr;       // posted, not yet taken
    bool done_ = false;          // the posted call finished
    bool stop_ = false;
};

// The driver's log lines: their tag, and the message of a monitor that
// could not be started.
constexpr char kLogTag[] = "QENAgMain";
constexpr int kMsgNotStarted = 9001;

// A cycle in which the resource's monitor could not be started (why: the
// system's reason), in the agent log and on the console, as a line of the
// resource.
void log_not_started(const ResourceSettings& res, long cycle, const char* why)
{
    set_current_resource(&res);
    QENAgLogMsg1(kSeverityError, kLogTag, kLogFile, __LINE__, kMsgNotStarted, 0,
                 "cycle %ld: the monitor's thread could not be started: %s", cycle, why);
    QENAgLogConsoleMsg1(kSeverityError, kLogTag, kLogFile, __LINE__, kMsgNotStarted, 0,
                        "cycle %ld: the monitor's thread could not be started: %s", cycle, why);
    set_current_resource(nullptr);
}

// mkdir -p: every missing directory of path is made (mode 0755).
bool make_directories(const std::string& path)
{
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// The longest the pause between two cycles goes without reaping what has
// ended of the agent's children, where it reaps them (the first process of
// a pid namespace: reap_orphans).
constexpr double kReapEverySeconds = 1;

// The pause between two cycles (the cycle before it has just reaped),
// reaping the agent's ended children (where it does) at least every
// kReapEverySeconds meanwhile.
void pause_between_cycles(double seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const double end = static_cast<double>(until.tv_sec) + static_cast<double>(until.tv_nsec) / 1e9 +
                       seconds;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = end - (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
        if (left <= 0)
            return;
        if (left > kReapEverySeconds)
            left = kReapEverySeconds;
        struct timespec nap;
        nap.tv_sec = static_cast<time_t>(left);
        nap.tv_nsec = static_cast<long>((left - static_cast<double>(nap.tv_sec)) * 1e9);
        while (nanosleep(&nap, &nap) != 0 && errno == EINTR) {
        }
        reap_orphans();
    }
}

} // namespace
} // namespace qenagfw

using namespace qenagfw;

#ifdef QEN_TEST_HOOKS
long QENAgTestReadConfig(const char* path, std::string* error)
{
    std::vector<Resource> resources;
    std::string refused = read_config(path, resources);
    if (error != nullptr)
        *error = refused;
    return refused.empty() ? static_cast<long>(resources.size()) : -1;
}
#endif

extern "C" int QENAgMain(int argc, char** argv, void (*startup)(void))
{
    Options opt = parse_options(argc, argv);
    std::vector<Resource> resources;
    const std::string refused = read_config(opt.config, resources);
    if (!refused.empty()) {
        fprintf(stderr, "%s\n", refused.c_str());
        return 2;
    }
    set_debug_levels(opt.debug_levels);
    if (!make_directories(opt.log_dir) || !open_log_files(opt.log_dir)) {
        fprintf(stderr, "%s: cannot open the logs in %s: %s\n", argv[0], opt.log_dir.c_str(),
                strerror(errno));
        return 1;
    }
    note_first_process();
    run::choose_and_log_way();
    if (startup != nullptr)
        startup();
    QENAgMonitorFn monitor = registered_monitor();
    if (monitor == nullptr) {
        fprintf(stderr, "%s: no monitor entry point was registered\n", argv[0]);
        return 1;
    }

    // One monitor thread per resource, for the life of the program.
    CallsDone calls_done;
    std::vector<std::unique_ptr<MonitorThread>> threads;
    for (size_t i = 0; i < resources.size(); ++i)
        threads.push_back(std::make_unique<MonitorThread>(calls_done));

    for (long cycle = 1; opt.cycles < 0 || cycle <= opt.cycles; ++cycle) {
        if (cycle > 1)
            pause_between_cycles(opt.interval);
        reap_orphans();
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::vector<std::unique_ptr<Call>> calls;
        std::vector<int> start_error; // of each call's thread; 0: it runs
        int write_error = 0;          // of the first line of the cycle not written
        for (size_t i = 0; i < resources.size(); ++i) {
            auto call = std::make_unique<Call>();
            call->resource = &resources[i];
            call->monitor = monitor;
            build_vector(*call);
            start_error.push_back(threads[i]->post(call.get()));
            calls.push_back(std::move(call));
        }
        // Each call finishes, or is cancelled as soon as its own deadline
        // has passed, whatever the calls before it still do: the cancels,
        // each of which may take its script keeper's bound, run at once. A
        // resource's line is written as soon as it and every one before it
        // are known: a cancelled one's once its cancel has run (what the
        // cancel logs comes before the line; its thread is joined, and a
        // call that finished just before its cancel arrived writes its
        // state).
        enum class Outcome { kNotStarted, kRunning, kFinished, kCancelling };
        std::vector<Outcome> outcome(calls.size());
        std::vector<struct timespec> deadline(calls.size(), start);
        for (size_t i = 0; i < calls.size(); ++i) {
            outcome[i] = start_error[i] != 0 ? Outcome::kNotStarted : Outcome::kRunning;
            deadline[i].tv_sec += calls[i]->resource->settings.timeout;
        }
        // Writes the next line when it is known; whether it was.
        size_t written = 0;
        auto write_next_line = [&] {
            Call& call = *calls[written];
            const char* name = call.resource->settings.name.c_str();
            switch (outcome[written]) {
            case Outcome::kRunning:
                return false;
            case Outcome::kCancelling:
                if (!threads[written]->cancel_ran(0))
                    return false;
                if (!threads[written]->finished()) {
                    printf("cycle=%ld resource=%s cancelled\n", cycle, name);
                    break;
                }
                [[fallthrough]];
            case Outcome::kFinished:
                printf("cycle=%ld resource=%s state=%d confidence=%d\n", cycle, name, call.state,
                       call.confidence);
                break;
            case Outcome::kNotStarted:
                log_not_started(call.resource->settings, cycle, strerror(start_error[written]));
                printf("cycle=%ld resource=%s not started: %s\n", cycle, name,
                       strerror(start_error[written]));
                break;
            }
            if (fflush(stdout) != 0 && write_error == 0)
                write_error = errno;
            ++written;
            return true;
        };
        while (written < calls.size()) {
            // A call that finishes after this look raises the count, and
            // the wait below returns at once.
            const unsigned long seen = calls_done.count();
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The earliest deadline still to come, or the next look at a
            // cancel whose line waits for it to have run.
            struct timespec wake = plus_millis(now, kLongestWaitMillis);
            for (size_t i = 0; i < calls.size(); ++i) {
                if (outcome[i] != Outcome::kRunning)
                    continue;
                if (threads[i]->finished()) {
                    outcome[i] = Outcome::kFinished;
                } else if (!earlier(now, deadline[i])) {
                    threads[i]->cancel();
                    outcome[i] = Outcome::kCancelling;
                } else if (earlier(deadline[i], wake)) {
                    wake = deadline[i];
                }
            }
            while (written < calls.size() && write_next_line()) {
            }
            if (written == calls.size())
                break;
            if (outcome[written] == Outcome::kCancelling) {
                const struct timespec look = plus_millis(now, kCancelLookMillis);
                if (earlier(look, wake))
                    wake = look;
            }
            calls_done.wait(seen, wake);
        }
        reap_orphans();
        run::sweep_run_cgroups();
        // The cycle's calls are all over: a line that could not be written
        // ends the run here, rather than going on with nobody told.
        if (write_error != 0) {
            fprintf(stderr, "%s: cannot write the output: %s\n", argv[0], strerror(write_error));
            return 1;
        }
    }
    return 0;
}
