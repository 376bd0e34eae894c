// One running instance per user: later launches hand their movie path to it and end. The socket
// lives in the user's private runtime folder, and both ends check that the other runs as the
// same user.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // The name used by the installed program.
    static QString defaultName();
    // Where the socket of `name` lives: the user's runtime folder ($XDG_RUNTIME_DIR), else a
    // private folder of this user's under the temporary folder. Empty when neither can be
    // trusted (not the user's own, or open to others).
    static QString socketPath(const QString& name);
    // Sends the path (or just a wake-up when empty) to a running instance of this user; true
    // when one took it. A socket of another user is never used.
    static bool forward(const QString& name, const QString& path, int timeoutMs = 2000);
    // False, with a line on stderr, for a path that exists and is no regular file (a pipe or a
    // device would hang the instance that opened it).
    static bool checkMoviePath(const QString& path);

    explicit CSingleInstance(const QString& name, QObject* parent = nullptr);
    bool listen();

signals:
    void openRequested(const QString& path);
    void activateRequested();

private:
    void onConnection();
    void readRequests(QLocalSocket* socket);
    void deliver();
    QString m_strName;
    QLocalServer* m_pServer;
    QStringList m_requests; // "" asks for the window, a path for its opening
    bool m_bDelivering = false;
};
