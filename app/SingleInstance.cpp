#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxRequest = 64 * 1024;

// A folder only this user can enter: owned by the user, no access for group or others, no link.
bool privateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The user id of the process at the other end of a connected local socket, -1 when unknown.
long peerUid(qintptr fd) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return long(cred.uid);
}

bool samePeer(const QLocalSocket& socket) {
    return peerUid(socket.socketDescriptor()) == long(::geteuid());
}
} // namespace

QString CSingleInstance::defaultName() {
    return QStringLiteral("scenora-2.1");
}

QString CSingleInstance::socketPath(const QString& name) {
    // The runtime folder is checked by Qt (owner and mode 0700); a fallback of our own is
    // checked here.
    QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")).isEmpty()
                         ? QString()
                         : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !privateFolder(QFile::encodeName(folder))) {
        folder = QDir::tempPath() + QStringLiteral("/scenora-%1").arg(::geteuid());
        const QByteArray f = QFile::encodeName(folder);
        if (::mkdir(f.constData(), 0700) != 0 && errno != EEXIST)
            return QString();
        if (!privateFolder(f))
            return QString();
    }
    return folder + QLatin1Char('/') + name;
}

bool CSingleInstance::checkMoviePath(const QString& path) {
    if (path.isEmpty())
        return true;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    std::fprintf(stderr, "scenora: %s: not a regular file: only movie files can be opened\n",
                 QFile::encodeName(path).constData());
    return false;
}

bool CSingleInstance::forward(const QString& name, const QString& path, int timeoutMs) {
    const QString server = socketPath(name);
    if (server.isEmpty())
        return false;
    // A socket someone else made is not our instance: this launch starts normally.
    struct stat st {};
    if (::lstat(QFile::encodeName(server).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!samePeer(socket)) {
        socket.abort();
        return false;
    }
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
    : QObject(parent), m_strName(socketPath(name)), m_pServer(new QLocalServer(this)) {
    // Only this user may talk to the running instance.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    // Launches that come while the instance is busy wait in the queue, not at the door.
    m_pServer->setMaxPendingConnections(1024);
    connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::onConnection);
}

bool CSingleInstance::listen() {
    if (m_strName.isEmpty())
        return false;
    if (m_pServer->listen(m_strName))
        return true;
    // A socket left by an instance that crashed: nobody answered forward(), so reclaim it. Our
    // own folder holds only our own sockets.
    if (m_pServer->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_strName);
        return m_pServer->listen(m_strName);
    }
    return false;
}

void CSingleInstance::onConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        if (!samePeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
        readRequests(socket);
    }
}

void CSingleInstance::readRequests(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        if (line == QLatin1String("ACTIVATE")) {
            m_requests.append(QString());
        } else if (line.startsWith(QLatin1String("OPEN "))) {
            // The path travels as an encoded file URL, so any file name survives.
            const QUrl url = QUrl::fromEncoded(line.mid(5).toLatin1());
            const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
            m_requests.append(QString());
            if (QFileInfo(path).isAbsolute() && checkMoviePath(path))
                m_requests.append(path);
        }
    }
    if (socket->bytesAvailable() > kMaxRequest)
        socket->abort();
    // Handled from the event loop, not from inside the socket's notice: whatever the
    // requests start (a message box, a dialog) cannot hold up the sockets.
    if (!m_requests.isEmpty())
        QTimer::singleShot(0, this, &CSingleInstance::deliver);
}

void CSingleInstance::deliver() {
    if (m_bDelivering)
        return;
    m_bDelivering = true;
    while (!m_requests.isEmpty()) {
        const QString request = m_requests.takeFirst();
        if (request.isEmpty())
            emit activateRequested();
        else
            emit openRequested(request);
    }
    m_bDelivering = false;
}
