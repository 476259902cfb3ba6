// Small pools of worker threads that hand back results in the order of their items.
#pragma once

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace brindle {

// Threads worth starting for work that keeps each of them busy: one per processor this process
// may run on (a process confined to two cores gets two), at least `least` and at most `most`.
inline int usable_threads(int least, int most) {
    int processors = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
#endif
    return std::clamp(processors, least, most);
}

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

// A pool whose outcomes can be taken up one by one, in job order, while later jobs still run:
// the caller streams results as soon as each one and all before it are ready.
template <class R>
class OrderedPool {
  public:
    // Starts `workers` threads at once; every job is queued at the start, and started in the order
    // `start` gives (job indices, each once; job order when empty). The outcomes come in job order
    // whatever the order they are started in.
    OrderedPool(std::vector<std::function<R()>> jobs, int workers, std::vector<size_t> start = {})
        : jobs_(std::move(jobs)), start_(std::move(start)) {
        if (start_.size() != jobs_.size()) {
            start_.resize(jobs_.size());
            for (size_t i = 0; i < start_.size(); ++i) start_[i] = i;
        }
        promises_.resize(jobs_.size());
        for (auto& p : promises_) futures_.push_back(p.get_future());
        int n = std::max(1, std::min<int>(workers, static_cast<int>(jobs_.size())));
        for (int i = 0; i < n && !jobs_.empty(); ++i) threads_.emplace_back([this] { work(); });
    }

    // Waits for every running job; jobs not started yet are dropped (their outcome is an
    // abandoned-promise error, which nobody reads once the pool is being shut down).
    ~OrderedPool() { shutdown(); }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    size_t size() const { return futures_.size(); }

    // The outcome of job `i`: waits for it; rethrows what the job threw.
    R get(size_t i) { return futures_.at(i).get(); }

    // Whether job `i` has its outcome, waiting for it at most `wait`.
    bool ready_within(size_t i, std::chrono::milliseconds wait) {
        return futures_.at(i).wait_for(wait) == std::future_status::ready;
    }

    // Stops taking new jobs and waits for the running ones.
    void shutdown() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    void work() {
        for (;;) {
            if (stop_) return;
            const size_t next = next_.fetch_add(1);
            if (next >= jobs_.size()) return;
            const size_t i = start_[next];
            try {
                promises_[i].set_value(jobs_[i]());
            } catch (...) {
                promises_[i].set_exception(std::current_exception());
            }
        }
    }

    std::vector<std::function<R()>> jobs_;
    std::vector<size_t> start_;  // the jobs in the order they are started
    std::vector<std::promise<R>> promises_;
    std::vector<std::future<R>> futures_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace brindle
