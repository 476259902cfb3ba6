#include "Corvane/SyncSound.hpp"

#include <QSoundEffect>
#include <QUrl>

namespace corvane {

SyncSound::SyncSound(const QString& path) {
    thread_.setObjectName(QStringLiteral("corvane-sync-sound"));
    thread_.start();
    // Made here, so that the sound system it may set up belongs to the GUI thread; then handed to
    // its thread before anything starts on it.
    effect_ = new QSoundEffect;
    effect_->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        effect_, [effect = effect_, url = QUrl::fromLocalFile(path)] { effect->setSource(url); });
}

SyncSound::~SyncSound() {
    QMetaObject::invokeMethod(
        effect_, [effect = effect_] { delete effect; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void SyncSound::play() {
    QMetaObject::invokeMethod(effect_, &QSoundEffect::play);
}

}  // namespace corvane
