#include "Corvane/SettingsWriter.hpp"

#include <QEvent>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

#include "Corvane/WorkPool.hpp"

namespace corvane {

SettingsWriter::SettingsWriter(QSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    connect(&watcher_, &QFutureWatcherBase::finished, this, &SettingsWriter::written);
    settings_.installEventFilter(this);
}

SettingsWriter::~SettingsWriter() {
    settings_.removeEventFilter(this);
    watcher_.waitForFinished();
}

bool SettingsWriter::eventFilter(QObject* watched, QEvent* event) {
    // The settings object posts itself this event after a change, and writes its file on it.
    if (watched != &settings_ || event->type() != QEvent::UpdateRequest) return false;
    if (watcher_.isRunning()) {
        again_ = true;
    } else {
        write();
    }
    return true;
}

void SettingsWriter::write() {
    const QString file = settings_.fileName();
    const QSettings::Format format = settings_.format();
    watcher_.setFuture(QtConcurrent::run(workPool(), [file, format] {
        QSettings same(file, format);
        same.sync();
    }));
}

void SettingsWriter::written() {
    ++writes_;
    // Until its next sync the object announces no further change, so one more round on the worker
    // takes whatever was stored while the first one wrote.
    if (again_ || !confirmed_) {
        again_ = false;
        confirmed_ = true;
        write();
        return;
    }
    confirmed_ = false;
    // Nothing left to write (but what came in the last instant), so this only reads the file back;
    // it also clears the object's note of a pending change, so that it announces the next one.
    settings_.sync();
}

}  // namespace corvane
