// The worker pool: never more threads than the cores the process may use,
// started only when needed, stopped tasks stop, and exit never waits.
#include "workpool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using workpool::ParallelFor;
using workpool::RefuseThreadsForTesting;
using workpool::StartedThreads;
using workpool::TWorkGroup;
using workpool::UsableCores;

namespace {

// Tasks that each wait until `limit` of them run at once, then record the
// most seen together: more than `limit` at once shows, and fewer never ends.
struct Overlap {
    unsigned limit;
    std::atomic<unsigned> running {0};
    std::atomic<unsigned> most {0};
    std::atomic<bool> reached {false};
    std::mutex lock;
    std::condition_variable changed;

    explicit Overlap(unsigned most) : limit(most) { }
    void Task()
    {
        const unsigned now = running.fetch_add(1) + 1;
        unsigned seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) { }
        {
            std::unique_lock<std::mutex> guard(lock);
            if (now >= limit)
                reached = true;
            changed.notify_all();
            changed.wait(guard, [&] { return reached.load(); });
        }
        running.fetch_sub(1);
    }
};

}  // namespace

// First in this file: no other test has used the pool yet.
TEST(WorkPool, ThreadsFollowTheAffinityAndStartWhenNeeded)
{
    EXPECT_EQ(StartedThreads(), 0u);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    // Two of the cores this process may use (one where it has only one).
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned cores = UsableCores();
    EXPECT_EQ(cores, static_cast<unsigned>(CPU_COUNT(&two)));

    {
        Overlap overlap(cores);
        TWorkGroup group(40, [&](unsigned) { overlap.Task(); });
        EXPECT_TRUE(group.WaitFor(600000));
        EXPECT_EQ(overlap.most.load(), cores);
    }
    EXPECT_LE(StartedThreads(), cores);
    {
        Overlap overlap(cores);
        ParallelFor(40, [&](unsigned) { overlap.Task(); });
        EXPECT_EQ(overlap.most.load(), cores);
    }
    {
        // A group asked for fewer workers gets no more.
        Overlap overlap(1);
        TWorkGroup group(
            10, [&](unsigned) { overlap.Task(); }, 1);
        EXPECT_TRUE(group.WaitFor(600000));
        EXPECT_EQ(overlap.most.load(), 1u);
    }
    EXPECT_LE(StartedThreads(), cores);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(WorkPool, EveryTaskRunsOnceAndFailuresPassOn)
{
    for (unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(1000);
        ParallelFor(
            1000, [&](unsigned i) { runs[i].fetch_add(1); }, threads);
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() == 1; }));
    }
    TWorkGroup group(5, [](unsigned i) {
        if (i == 3)
            throw std::runtime_error("task 3");
    });
    EXPECT_THROW(group.Wait(), std::runtime_error);
    EXPECT_EQ(group.Ended(), 5u);
}

// Cancelling drops what has not started and tells the running tasks, which
// end on their own; the group then ends.
TEST(WorkPool, CancelledWorkStops)
{
    std::atomic<unsigned> started {0};
    std::mutex lock;
    std::condition_variable changed;
    TWorkGroup* self = nullptr;
    std::atomic<bool> ready {false};
    {
        TWorkGroup group(1000, [&](unsigned) {
            {
                std::unique_lock<std::mutex> guard(lock);
                started.fetch_add(1);
                changed.notify_all();
                changed.wait(guard, [&] { return ready.load(); });
            }
            while (!self->Cancelled())
                std::this_thread::yield();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            self = &group;
            ready = true;
            changed.notify_all();
            changed.wait(guard, [&] { return started.load() > 0; });
        }
        EXPECT_FALSE(group.WaitFor(0));
        group.Cancel();
        EXPECT_TRUE(group.Cancelled());
        EXPECT_TRUE(group.WaitFor(600000));
        EXPECT_EQ(group.Ended(), 1000u);
    }
    EXPECT_GE(started.load(), 1u);
    EXPECT_LE(started.load(), UsableCores());
}

// A task that never ends does not keep the program from ending.
TEST(WorkPoolDeathTest, ExitDoesNotWaitForRunningTasks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> running {false};
            static std::atomic<bool> never {false};
            static TWorkGroup* const group = new TWorkGroup(1, [](unsigned) {
                running.store(true);
                running.notify_all();
                while (!never.load())
                    std::this_thread::yield();
            });
            running.wait(false);
            (void)group;
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// Where no thread can be started (memory or a limit ran out), the one that
// waits runs the tasks itself: a group that would otherwise wait for ever
// ends, each task once.
TEST(WorkPoolDeathTest, WithoutThreadsTheWaitingCallerRunsTheTasks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RefuseThreadsForTesting(true);
            std::vector<int> runs(16, 0);
            TWorkGroup group(16, [&](unsigned i) { ++runs[i]; });
            bool ended = false;
            for (int i = 0; i < 1000 && !ended; ++i)
                ended = group.WaitFor(10);
            const bool once = std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; });
            std::exit(ended && once && StartedThreads() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
