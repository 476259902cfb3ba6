/*
 * Checks the hand-over between a worker thread and the thread of a context object: the work runs
 * on the pool, and its return value reaches the callback through the context's event loop. The
 * tests must therefore turn that loop themselves while they wait. Destroying the context cancels
 * the answer but not the work.
 */
#include "BrindleKit/Background.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>

#include "core_app.hpp"

namespace {

using brindlekit::onPool;

// Runs the event loop until `done` or five seconds have passed.
template <class Done>
void spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

TEST(OnPool, TheWorkRunsElsewhereAndItsValueComesBackOnTheContextsThread) {
    kittest::coreApp();
    QObject context;
    QThread* workedOn = nullptr;
    QThread* answeredOn = nullptr;
    int value = 0;
    onPool(
        &context,
        [&workedOn] {
            workedOn = QThread::currentThread();
            return 42;
        },
        [&](int v) {
            answeredOn = QThread::currentThread();
            value = v;
        });
    // Zero means no answer yet, so the work has to return something else.
    spinUntil([&] { return value != 0; });
    EXPECT_EQ(value, 42);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

TEST(OnPool, AContextGoneBeforeTheAnswerHearsNothingWhileTheWorkRunsToItsEnd) {
    kittest::coreApp();
    auto context = std::make_unique<QObject>();
    // The work holds these flags by shared pointer, so they outlive the test body if it ends
    // first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    bool answered = false;
    onPool(
        context.get(),
        [finished, release] {
            while (!*release) QThread::msleep(1);
            *finished = true;
            return 1;
        },
        [&answered](int) { answered = true; });
    // The work cannot finish before release is set, so the context is certain to be gone before
    // there is an answer.
    context.reset();
    *release = true;
    spinUntil([&] { return finished->load(); });
    // Gives a wrongly delivered answer time to arrive; without these turns the last check could
    // pass too early.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(answered);
}

}  // namespace
