// One running instance per user: later launches hand their movie path to it and end.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // The name used by the installed program (per user).
    static QString defaultName();
    // Sends the path (or just a wake-up when empty) to a running instance; true when one
    // took it.
    static bool forward(const QString& name, const QString& path, int timeoutMs = 2000);

    explicit CSingleInstance(const QString& name, QObject* parent = nullptr);
    bool listen();

signals:
    void openRequested(const QString& path);
    void activateRequested();

private:
    void onConnection();
    QString m_strName;
    QLocalServer* m_pServer;
};
