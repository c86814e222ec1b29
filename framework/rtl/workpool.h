// One pool of worker threads for the whole process, never larger than the
// number of cores the process may run on. Threads start when work first
// needs them and are never joined: a task still running when the program
// ends does not hold up its exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace workpool {

// Cores the process may run on (its CPU affinity), at least 1; asked anew on
// every call, so a changed affinity counts from the next group on.
unsigned UsableCores();

// Worker threads started so far; none means a waiting caller runs the tasks.
unsigned StartedThreads();

// Starts a detached thread with a stack of this size (at least the
// system's least); false when none can be started, body then never runs.
bool StartDetachedThread(std::function<void()> body, size_t stackBytes);
// From now on no thread can be started, as when memory or a limit runs out.
void RefuseThreadsForTesting(bool refuse);

// Tasks 0 .. count - 1 of one job, taken in order by the pool's workers (and
// by the creating thread while it waits in Wait). Destroying a group cancels
// what has not started and waits for what has.
class TWorkGroup {
public:
    // At most `workers` tasks run on pool threads at once (0: as many as
    // there are usable cores); the pool never runs more threads than that.
    TWorkGroup(unsigned count, std::function<void(unsigned index)> task, unsigned workers = 0);
    ~TWorkGroup();
    TWorkGroup(const TWorkGroup&) = delete;
    TWorkGroup& operator=(const TWorkGroup&) = delete;

    // Waits up to `milliseconds` for every task to end; true when all have.
    // The caller runs none of the tasks, unless the pool has no thread at
    // all (none could be started): then it runs the next one first.
    bool WaitFor(int milliseconds);
    // Runs tasks not yet taken on the calling thread, then waits for the rest:
    // the caller comes on top of the group's workers.
    void Wait();
    // Tasks not yet taken are dropped; running ones see Cancelled() and should
    // stop soon. Returns at once.
    void Cancel();
    bool Cancelled() const;
    // Tasks that ran to their end or were dropped.
    unsigned Ended() const;

    struct State;

private:
    std::shared_ptr<State> FState;
};

// Runs task(i) for i in [0, count) on up to `threads` threads (0: the usable
// cores), the calling thread among them; returns when all have ended.
void ParallelFor(unsigned count, const std::function<void(unsigned index)>& task, unsigned threads = 0);

}  // namespace workpool
