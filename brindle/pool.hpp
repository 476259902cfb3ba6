// A fixed pool of worker threads that runs a list of jobs and hands their outcomes back in the
// order the jobs were given, whatever order they finish in.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace brindle {

template <class R>
class OrderedPool {
public:
    // Starts `workers` threads at once; every job is queued at the start.
    OrderedPool(std::vector<std::function<R()>> jobs, int workers) : jobs_(std::move(jobs)) {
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
            size_t i = next_.fetch_add(1);
            if (i >= jobs_.size()) return;
            try {
                promises_[i].set_value(jobs_[i]());
            } catch (...) {
                promises_[i].set_exception(std::current_exception());
            }
        }
    }

    std::vector<std::function<R()>> jobs_;
    std::vector<std::promise<R>> promises_;
    std::vector<std::future<R>> futures_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
};

// Runs `fn` over `items` on `workers` threads and returns the results in item order. The first
// failure, in item order, is rethrown after every running job has finished.
template <class T, class Fn>
auto ordered_map(const std::vector<T>& items, int workers, Fn fn) {
    using R = decltype(fn(items.front()));
    std::vector<std::function<R()>> jobs;
    for (const auto& item : items) jobs.push_back([&fn, &item] { return fn(item); });
    OrderedPool<R> pool(std::move(jobs), workers);
    std::vector<R> results;
    std::exception_ptr failure;
    for (size_t i = 0; i < pool.size(); ++i) {
        try {
            if (!failure) results.push_back(pool.get(i));
        } catch (...) {
            failure = std::current_exception();
            pool.shutdown();
        }
    }
    pool.shutdown();
    if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace brindle
