#include "Corvane/SyncSound.hpp"

#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include "BrindleKit/Background.hpp"

namespace corvane {

SyncSound::SyncSound(const QString& path) : thread_(new QThread) {
    thread_->setObjectName(QStringLiteral("corvane-sync-sound"));
    thread_->start();
    // Made here, so that the sound system it may set up belongs to the GUI thread; then handed to
    // its thread before anything starts on it.
    effect_ = new QSoundEffect;
    effect_->moveToThread(thread_);
    QMetaObject::invokeMethod(
        effect_, [effect = effect_, url = QUrl::fromLocalFile(path)] { effect->setSource(url); });
}

SyncSound::~SyncSound() {
    // The sound server may take its time to close the effect's stream: the effect goes on its own
    // thread, after anything asked of it before or as that thread ends, and no one waits for it
    // here. Nothing of this needs the event loop of an application that may be ending too.
    effect_->deleteLater();
    thread_->quit();
    brindlekit::joinInBackground(thread_);
}

void SyncSound::play() {
    QMetaObject::invokeMethod(effect_, &QSoundEffect::play);
}

}  // namespace corvane
