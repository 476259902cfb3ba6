#include "brindle/pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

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

}  // namespace
}  // namespace brindle
