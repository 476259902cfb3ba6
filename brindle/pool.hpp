// A small pool of worker threads whose map hands back results in the order of its items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace brindle {

// Runs work(i) for every i in [0, count) on up to `workers` threads and returns the results in
// the order of i, whatever order the threads finish in. Every thread has finished when it
// returns or throws: a failure of an item is carried to the calling thread and rethrown only
// after the whole map is done (the first failing item in order wins), so no work still runs
// behind a caller that handles the error.
template <class Work>
auto map_in_order(int workers, std::size_t count, Work work)
    -> std::vector<std::invoke_result_t<Work&, std::size_t>> {
    using R = std::invoke_result_t<Work&, std::size_t>;
    std::vector<std::optional<R>> results(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                results[i].emplace(work(i));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    {
        const std::size_t threads_wanted =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count);
        std::vector<std::jthread> threads;  // joined when this block ends, also on a throw
        threads.reserve(threads_wanted);
        for (std::size_t t = 0; t < threads_wanted; ++t) threads.emplace_back(run);
    }
    std::vector<R> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (failures[i]) std::rethrow_exception(failures[i]);
        out.push_back(std::move(*results[i]));
    }
    return out;
}

}  // namespace brindle
