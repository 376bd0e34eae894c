// What the application asks of its three documents. Each lives from start-up to the end and
// receives every movie the user opens.
#pragma once

#include "app/CmdTarget.h"

#include <QString>

class CAppDocument : public CCmdTarget {
public:
    // Opens the movie; a document that cannot reports it itself.
    virtual bool OnOpenDocument(const QString& path) = 0;
    virtual QString GetTitle() const { return m_strTitle; }
    virtual QString GetPathName() const { return m_strPathName; }
    // Only the detection document runs detections.
    virtual bool IsRunning() const { return false; }
    virtual void Stop() {}
    // The application ends: finish background work; the views still exist.
    virtual void OnCloseDocument() {}
    bool OnCmdMsg(int, CCmdUI*) override { return false; }

protected:
    QString m_strTitle;
    QString m_strPathName;
};
