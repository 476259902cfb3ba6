#pragma once
// Work that must not hold up the GUI thread (copies to a slow or network disk, flushes, joins):
// it runs on the work pool and its value comes back on the thread of a context object, by the
// event loop. When the context is gone by then, the value is dropped and nothing is called; the
// work itself still runs to its end, so a file it writes is finished, never cut short.

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "BrindleKit/WorkPool.hpp"

namespace brindlekit {

// Runs `work()` on the work pool, then `then(value)` on `context`'s thread. `work` must touch
// nothing that the context's thread changes meanwhile: give it copies. Without a pool (no
// application object) the work runs at once, here, and `then` still comes by the event loop.
template <class Work, class Then>
void inBackground(QObject* context, Work work, Then then) {
    using Value = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Value>>();
    auto* watcher = new QFutureWatcher<Value>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, then = std::move(then)]() mutable {
                         watcher->deleteLater();
                         // A job dropped before it ran leaves no value: nothing to report.
                         if (watcher->future().resultCount() == 0) return;
                         then(watcher->result());
                     });
    watcher->setFuture(promise->future());
    promise->start();
    std::function<void()> job = [promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    };
    if (QThreadPool* pool = workPool()) {
        pool->start(std::move(job));
    } else {
        job();
    }
}

}  // namespace brindlekit
