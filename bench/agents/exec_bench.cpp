// The agent's cost per script run: QENAgExecInContainer2 running /bin/true
// and collecting its output and status, in an agent of no other thread and
// in one with kMonitorThreads idle monitor threads (whose stacks a fork of
// the agent would copy and commit again), against what a program would do
// itself: posix_spawn, read the output, waitpid.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qenagfw.h"

namespace {

constexpr const char* kProgram = "/bin/true";
constexpr int kMonitorThreads = 50;
// What each idle thread writes of its stack, as a monitor's calls would.
constexpr size_t kTouchedStack = 64 * 1024;

// kMonitorThreads threads that touch their stacks and wait until the
// object ends.
class IdleThreads {
public:
    explicit IdleThreads(int n)
    {
        pthread_mutex_init(&mutex_, nullptr);
        pthread_cond_init(&cv_, nullptr);
        for (int i = 0; i < n; ++i) {
            pthread_t t;
            if (pthread_create(&t, nullptr, idle, this) == 0)
                threads_.push_back(t);
        }
    }
    ~IdleThreads()
    {
        pthread_mutex_lock(&mutex_);
        stop_ = true;
        pthread_cond_broadcast(&cv_);
        pthread_mutex_unlock(&mutex_);
        for (pthread_t t : threads_)
            pthread_join(t, nullptr);
        pthread_cond_destroy(&cv_);
        pthread_mutex_destroy(&mutex_);
    }
    IdleThreads(const IdleThreads&) = delete;
    IdleThreads& operator=(const IdleThreads&) = delete;
    size_t size() const { return threads_.size(); }

private:
    static void* idle(void* arg)
    {
        auto* self = static_cast<IdleThreads*>(arg);
        volatile char stack[kTouchedStack];
        for (size_t i = 0; i < sizeof stack; i += 4096)
            stack[i] = 1;
        pthread_mutex_lock(&self->mutex_);
        while (!self->stop_)
            pthread_cond_wait(&self->cv_, &self->mutex_);
        pthread_mutex_unlock(&self->mutex_);
        return nullptr;
    }
    pthread_mutex_t mutex_;
    pthread_cond_t cv_;
    bool stop_ = false;
    std::vector<pthread_t> threads_;
};

void BM_ScriptRun(benchmark::State& state)
{
    IdleThreads threads(static_cast<int>(state.range(0)));
    if (threads.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("the idle threads could not be started");
        return;
    }
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    char output[256];
    for (auto _ : state) {
        int status = -1;
        if (QENAgExecInContainer2(kProgram, argv, output, sizeof output, &status) != 0 ||
            status != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    }
}
BENCHMARK(BM_ScriptRun)->Arg(0)->Arg(kMonitorThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a program would do itself: the same run, its output through a pipe.
void BM_PosixSpawnRun(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    char output[256];
    for (auto _ : state) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        pid_t pid = -1;
        int err = posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        while (err == 0 && read(out[0], output, sizeof output) > 0) {
        }
        close(out[0]);
        int status = -1;
        if (err != 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    }
}
BENCHMARK(BM_PosixSpawnRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
