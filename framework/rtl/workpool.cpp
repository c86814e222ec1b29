/*
 * Runs numbered tasks of a group on shared, detached threads and lets the owner wait for them,
 * help with them or cancel them. TWorkGroup and the pool share a State: Next hands out indices
 * without a lock, while Ended, under the group's own lock, tells when all are accounted for. An
 * index is either run by the thread that took it or credited by Cancel, so Ended reaches Count
 * exactly once. The pool's lock guards its queue and counters and is released while a task runs.
 */
#include "workpool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace workpool {

unsigned UsableCores()
{
    // The affinity mask respects a process restricted to some cores. If it cannot be read,
    // hardware_concurrency is used, which may return 0, hence the minimum of 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

struct TWorkGroup::State {
    std::function<void(unsigned)> Task;
    unsigned Count = 0;
    unsigned Limit = 1;
    std::atomic<unsigned> Next {0};
    std::atomic<bool> Cancelled {false};
    unsigned Running = 0;  // pool threads in its tasks; under the pool's lock
    mutable std::mutex Lock;
    std::condition_variable AllEnded;
    unsigned Ended = 0;
    std::exception_ptr Failure;

    // Takes the next task, or returns Count when none is left.
    unsigned Take()
    {
        // Next may run past Count as several threads ask in vain, so larger values are mapped to
        // Count and Left compares with "<".
        const unsigned i = Next.fetch_add(1);
        return i < Count ? i : Count;
    }
    void Run(unsigned index)
    {
        std::exception_ptr failure;
        try {
            Task(index);
        } catch (...) {
            // An exception must not leave a pool thread, as that would end the program. It is
            // stored, the first one only, and the other tasks still run.
            failure = std::current_exception();
        }
        EndTasks(1, failure);
    }
    void EndTasks(unsigned count, std::exception_ptr failure = nullptr)
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (failure && !Failure)
            Failure = failure;
        Ended += count;
        if (Ended == Count)
            AllEnded.notify_all();
    }
    bool Left() const { return Next.load() < Count; }
};

namespace {

class Pool {
public:
    void Submit(const std::shared_ptr<TWorkGroup::State>& group)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FCap = UsableCores();
        FGroups.push_back(group);
        // With a limit of 3, 10 tasks and 8 cores, 3 threads are wanted; if one is idle, two are
        // started. FWaking counts those just started, which cannot register before this lock is
        // released.
        const unsigned wanted = std::min({group->Limit, group->Count, FCap});
        // Started lazily, up to the cores the process may use.
        while (FIdle + FWaking < wanted && FThreads < FCap) {
            try {
                std::thread(&Pool::Work, this).detach();
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones there do the work
            }
            ++FThreads;
            ++FWaking;
        }
        FWake.notify_all();
    }

private:
    // A group with a task this thread may take; drops groups with none left.
    std::shared_ptr<TWorkGroup::State> Pick()
    {
        // The cap covers all groups together, while Running below limits each group on its own.
        if (FBusy >= FCap)
            return nullptr;
        for (auto it = FGroups.begin(); it != FGroups.end();) {
            if (!(*it)->Left()) {
                it = FGroups.erase(it);
                continue;
            }
            if ((*it)->Running < (*it)->Limit)
                return *it;
            ++it;
        }
        return nullptr;
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(FLock);
        --FWaking;
        for (;;) {
            std::shared_ptr<TWorkGroup::State> group = Pick();
            if (!group) {
                ++FIdle;
                // No predicate is needed: after any wake-up, even a spurious one, the loop calls
                // Pick again.
                FWake.wait(lock);
                --FIdle;
                continue;
            }
            const unsigned index = group->Take();
            // Wait and Cancel take indices without the pool's lock, so the last one can vanish
            // between Pick and Take.
            if (index == group->Count)
                continue;
            ++group->Running;
            ++FBusy;
            lock.unlock();
            group->Run(index);
            lock.lock();
            --FBusy;
            --group->Running;
            // A slot of this group or of the pool came free.
            FWake.notify_one();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TWorkGroup::State>> FGroups;
    unsigned FThreads = 0;
    unsigned FIdle = 0;
    unsigned FWaking = 0;  // started, not yet looking for work
    unsigned FBusy = 0;
    unsigned FCap = 1;
};

// Never destroyed: threads still working at exit find it in place.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

TWorkGroup::TWorkGroup(unsigned count, std::function<void(unsigned index)> task, unsigned workers)
    : FState(std::make_shared<State>())
{
    // State must be complete before Submit, because a pool thread may start on it at once. With
    // count 0 nothing is submitted, and Ended == Count holds from the start.
    FState->Task = std::move(task);
    FState->Count = count;
    const unsigned cores = UsableCores();
    FState->Limit = workers == 0 ? cores : std::min(workers, cores);
    if (count > 0 && FState->Limit > 0)
        ThePool().Submit(FState);
}

TWorkGroup::~TWorkGroup()
{
    // Tasks not yet taken are dropped, but running ones are waited for, so whatever they refer to
    // must live until then. A stored failure is not thrown here.
    Cancel();
    std::unique_lock<std::mutex> lock(FState->Lock);
    FState->AllEnded.wait(lock, [&] { return FState->Ended == FState->Count; });
}

bool TWorkGroup::WaitFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(FState->Lock);
    const bool ended = FState->AllEnded.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                                 [&] { return FState->Ended == FState->Count; });
    // Thrown only once all tasks have ended, and taken out of State so that a later wait does not
    // throw it again.
    if (ended && FState->Failure)
        std::rethrow_exception(std::exchange(FState->Failure, nullptr));
    return ended;
}

void TWorkGroup::Wait()
{
    // The caller works too, outside the group's limit, so the group finishes even if no pool
    // thread could be started.
    for (unsigned i = FState->Take(); i < FState->Count; i = FState->Take())
        FState->Run(i);
    std::unique_lock<std::mutex> lock(FState->Lock);
    FState->AllEnded.wait(lock, [&] { return FState->Ended == FState->Count; });
    if (FState->Failure)
        std::rethrow_exception(std::exchange(FState->Failure, nullptr));
}

void TWorkGroup::Cancel()
{
    FState->Cancelled.store(true);
    // One atomic exchange decides who owns each index. With Count 10 and Next 4, six tasks are
    // credited here and the four already taken report their own end. A second call finds nothing
    // left.
    const unsigned taken = FState->Next.exchange(FState->Count);
    if (taken < FState->Count)
        FState->EndTasks(FState->Count - taken);
}

bool TWorkGroup::Cancelled() const { return FState->Cancelled.load(std::memory_order_relaxed); }

unsigned TWorkGroup::Ended() const
{
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Ended;
}

void ParallelFor(unsigned count, const std::function<void(unsigned index)>& task, unsigned threads)
{
    const unsigned cores = UsableCores();
    threads = threads == 0 ? cores : std::min(threads, cores);
    // Run in place, an exception leaves at once and skips the remaining tasks, unlike in a group.
    if (threads <= 1 || count <= 1) {
        for (unsigned i = 0; i < count; ++i)
            task(i);
        return;
    }
    // The caller is one of the threads: 8 threads for 3 tasks gives 2 pool workers. The result is
    // at least 1 here, so it never becomes the 0 that stands for all cores.
    TWorkGroup group(count, task, std::min(threads, count) - 1);
    group.Wait();
}

}  // namespace workpool
