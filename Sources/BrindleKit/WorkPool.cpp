#include "BrindleKit/WorkPool.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace brindlekit {

QThreadPool* workPool() {
    static QPointer<QThreadPool> pool;
    if (!pool && QCoreApplication::instance()) {
        // A child of the application: it waits for its last jobs when the application ends.
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("corvane-work"));
    }
    return pool;
}

}  // namespace brindlekit
