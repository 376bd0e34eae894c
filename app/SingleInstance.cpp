#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

namespace {
constexpr qint64 kMaxRequest = 64 * 1024;
}

QString CSingleInstance::defaultName() {
    QString user = QString::fromLocal8Bit(qgetenv("USER"));
    if (user.isEmpty())
        user = QDir::home().dirName();
    return QStringLiteral("scenora-2.1-") + user;
}

bool CSingleInstance::forward(const QString& name, const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray line =
        path.isEmpty()
            ? QByteArrayLiteral("ACTIVATE\n")
            : QByteArrayLiteral("OPEN ") +
                  QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + '\n';
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

CSingleInstance::CSingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_strName(name), m_pServer(new QLocalServer(this)) {
    // Only this user may talk to the running instance.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::onConnection);
}

bool CSingleInstance::listen() {
    if (m_pServer->listen(m_strName))
        return true;
    // A socket left by an instance that crashed: nobody answered forward(), so reclaim it.
    if (m_pServer->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_strName);
        return m_pServer->listen(m_strName);
    }
    return false;
}

void CSingleInstance::onConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                if (line == QLatin1String("ACTIVATE")) {
                    emit activateRequested();
                } else if (line.startsWith(QLatin1String("OPEN "))) {
                    // The path travels as an encoded file URL, so any file name survives.
                    const QUrl url = QUrl::fromEncoded(line.mid(5).toLatin1());
                    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
                    emit activateRequested();
                    if (QFileInfo(path).isAbsolute())
                        emit openRequested(path);
                }
            }
            if (socket->bytesAvailable() > kMaxRequest)
                socket->abort();
        });
    }
}
