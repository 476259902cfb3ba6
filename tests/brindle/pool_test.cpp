#include "brindle/pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <mutex>
#include <vector>

namespace brindle {
namespace {

// Confined to fewer processors, a process starts fewer threads, within the bounds asked.
TEST(UsableThreads, FollowTheProcessorsTheProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    struct Case {
        const char* name;
        int processors, least, most, threads;
    };
    const Case cases[] = {
        {"one processor, at least two", 1, 2, 4, 2},
        {"one processor, at least one", 1, 1, 4, 1},
        {"three processors", 3, 2, 4, 3},
        {"more than the most", 6, 2, 4, 4},
    };
    for (const auto& c : cases) {
        if (CPU_COUNT(&before) < c.processors) continue;  // the machine has too few to confine to
        cpu_set_t confined;
        CPU_ZERO(&confined);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.processors; ++cpu)
            if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &confined), ++taken;
        ASSERT_EQ(::sched_setaffinity(0, sizeof confined, &confined), 0) << c.name;
        EXPECT_EQ(usable_threads(c.least, c.most), c.threads) << c.name;
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

// Jobs start in the order asked (the largest files first) and their outcomes still come in job
// order; without an order, or with one that does not name every job once, in job order.
TEST(OrderedPool, StartsJobsInTheOrderAskedAndGivesThemInJobOrder) {
    struct Case {
        std::vector<size_t> start, started;
    };
    const Case cases[] = {
        {{3, 0, 2, 1}, {3, 0, 2, 1}},
        {{}, {0, 1, 2, 3}},
        {{1, 0}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::mutex mutex;
        std::vector<size_t> started;
        std::vector<std::function<int()>> jobs;
        for (size_t i = 0; i < 4; ++i)
            jobs.push_back([&, i] {
                const std::lock_guard lock(mutex);
                started.push_back(i);
                return static_cast<int>(10 * i);
            });
        OrderedPool<int> pool(std::move(jobs), 1, c.start);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pool.get(i), static_cast<int>(10 * i));
        pool.shutdown();
        EXPECT_EQ(started, c.started);
    }
}

}  // namespace
}  // namespace brindle
