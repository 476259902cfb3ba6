/*
 * Hands thread joins and jobs to the work pool, or does them on the calling thread when workPool()
 * gives none. A JobLine keeps its order by having one drain at a time: push starts one if none is
 * active, and it takes jobs until the queue is empty.
 */
#include "BrindleKit/Background.hpp"

#include <QThread>
#include <QThreadPool>

#include "BrindleKit/WorkPool.hpp"

namespace brindlekit {

void joinInBackground(std::thread thread) {
    if (!thread.joinable()) return;
    QThreadPool* pool = workPool();
    if (!pool) {
        thread.join();
        return;
    }
    // A std::function must be copyable and a std::thread only moves, so the lambda holds it
    // through a shared pointer.
    auto held = std::make_shared<std::thread>(std::move(thread));
    pool->start([held] { held->join(); });
}

void joinInBackground(QThread* thread) {
    if (!thread) return;
    QThreadPool* pool = workPool();
    if (!pool) {
        thread->wait();
        delete thread;
        return;
    }
    pool->start([thread] {
        thread->wait();
        delete thread;
    });
}

namespace detail {

void startOnPool(std::function<void()> job) {
    if (QThreadPool* pool = workPool()) {
        pool->start(std::move(job));
    } else {
        job();
    }
}

}  // namespace detail

void JobLine::push(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        waiting_.push_back(std::move(job));
        // The active drain will take this job, since it clears the flag under this same lock and
        // only on an empty queue.
        if (draining_) return;
        draining_ = true;
    }
    QThreadPool* pool = workPool();
    if (!pool) {
        drain();
        return;
    }
    // The pool's thread keeps the line alive until it has run out of jobs.
    pool->start([self = shared_from_this()] { self->drain(); });
}

void JobLine::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (waiting_.empty()) {
                draining_ = false;
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs with the lock released, so a job may push to its own line without deadlock.
        job();
    }
}

}  // namespace brindlekit
