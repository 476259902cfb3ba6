#pragma once
// One running application per user and settings file: a second launch hands its file paths to the
// running one and ends, the way a desktop opens a document in an application that already runs.
//
// The two meet at a local socket whose name is made from the user id and the settings file, so
// another user's instance (or a test with its own settings) is never reached. The name never
// begins with "corvane-", the prefix of the working folders that the start-up clean-up removes.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace corvane {

// The socket name for the settings stored in `settingsFile`.
QString instanceName(const QString& settingsFile);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `paths` to a running instance; true when one took them (this process should end).
    // Waits at most `timeoutMs` for it: before any window exists, so nothing freezes.
    bool forward(const QStringList& paths, int timeoutMs = 2000) const;
    // Starts answering later launches; false when the socket cannot be made (the application
    // then runs on its own).
    bool listen();

  signals:
    // A later launch sent these absolute paths, in its order.
    void pathsReceived(const QStringList& paths);

  private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace corvane
