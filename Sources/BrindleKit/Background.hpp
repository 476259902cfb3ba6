#pragma once
// Work that must not hold up the GUI thread (copies to a slow or network disk, flushes, joins):
// it runs on the work pool and its value comes back on the thread of a context object, by the
// event loop. When the context is gone by then, the value is dropped and nothing is called; the
// work itself still runs to its end, so a file it writes is finished, never cut short.

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

class QThread;

namespace brindlekit {

// Jobs that run on the work pool one after the other, in the order given, whoever is still
// there to hear of them: a line outlives the object that made it for as long as it has jobs.
class JobLine : public std::enable_shared_from_this<JobLine> {
  public:
    static std::shared_ptr<JobLine> make() { return std::shared_ptr<JobLine>(new JobLine); }

    // Runs `job` after every job given before it; at once, here, when there is no work pool
    // (no application object).
    void push(std::function<void()> job);

  private:
    JobLine() = default;
    void drain();

    std::mutex lock_;
    std::deque<std::function<void()>> waiting_;  // under lock_
    bool draining_ = false;                      // under lock_: a pool thread works through them
};

// Joins `thread` on the work pool, so that no one waits for it here; at once when there is no
// pool. What the thread uses must outlive it by other means (a shared pointer it holds).
void joinInBackground(std::thread thread);
// The same for a Qt thread whose event loop has been asked to quit; it is deleted once joined.
// Objects of the thread given to deleteLater() before go as the thread ends.
void joinInBackground(QThread* thread);

namespace detail {

// A promise kept by the job, a watcher on `context` that hands its value to `then` (or calls
// `dropped` when the job was dropped before it ran and left no value).
template <class Value, class Then, class Dropped = void (*)()>
std::shared_ptr<QPromise<Value>> answerOn(
    QObject* context, Then then, Dropped dropped = [] {}) {
    auto promise = std::make_shared<QPromise<Value>>();
    auto* watcher = new QFutureWatcher<Value>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, then = std::move(then), dropped = std::move(dropped)]() mutable {
                         watcher->deleteLater();
                         if (watcher->future().resultCount() == 0) {
                             dropped();
                             return;
                         }
                         then(watcher->result());
                     });
    watcher->setFuture(promise->future());
    promise->start();
    return promise;
}

// Starts `job` on the work pool; runs it here, at once, when there is none.
void startOnPool(std::function<void()> job);

}  // namespace detail

// The one way the application runs work in the background: `work()` on the work pool, then
// `then(value)` on `context`'s thread, unless the context is gone by then (the value is dropped
// and nothing is called; the work itself runs to its end). `dropped()` is called on the context
// instead when the pool let the job go before it ran (as the application ends). `work` must
// touch nothing that the context's thread changes meanwhile: give it copies.
template <class Work, class Then, class Dropped = void (*)()>
void onPool(
    QObject* context, Work work, Then then, Dropped dropped = [] {}) {
    using Value = std::invoke_result_t<Work&>;
    auto promise = detail::answerOn<Value>(context, std::move(then), std::move(dropped));
    detail::startOnPool([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

// Runs `work()` on `line` in its turn, then `then(value)` on `context`'s thread. `work` must touch
// nothing that the context's thread changes meanwhile: give it copies. What `work` holds is let go
// on the pool once it has run, so it may keep alive what must outlast the work (a clean-up).
template <class Work, class Then>
void inTurn(QObject* context, JobLine& line, Work work, Then then) {
    using Value = std::invoke_result_t<Work&>;
    auto promise = detail::answerOn<Value>(context, std::move(then));
    line.push([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

}  // namespace brindlekit
