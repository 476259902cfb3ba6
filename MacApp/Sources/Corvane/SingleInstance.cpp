#include "Corvane/SingleInstance.hpp"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

namespace corvane {

namespace {
// A message is one QDataStream-encoded QStringList; the reply one byte.
constexpr char ACCEPTED = 'k';
}  // namespace

QString instanceName(const QString& settingsFile) {
    const QByteArray hash = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("CorvaneInstance-%1-%2").arg(::geteuid()).arg(QString::fromLatin1(hash.left(12)));
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::forward(const QStringList& paths, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    QDataStream packer(&message, QIODevice::WriteOnly);
    packer << paths;
    QDataStream out(&socket);
    out << message;
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance answers once it has the paths; a socket left over by a crashed
    // instance never answers, and this launch then runs as the first.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    char reply = 0;
    return socket.getChar(&reply) && reply == ACCEPTED;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // Nobody answered on the name (forward() failed first): what is there is a stale socket.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                QDataStream in(socket);
                in.startTransaction();
                QByteArray message;
                in >> message;
                if (!in.commitTransaction()) return;  // the rest is still on its way
                QStringList paths;
                QDataStream unpacker(message);
                unpacker >> paths;
                socket->putChar(ACCEPTED);
                socket->flush();
                emit pathsReceived(paths);
            });
        }
    });
    return true;
}

}  // namespace corvane
