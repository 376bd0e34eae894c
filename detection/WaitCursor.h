// The wait cursor of one operation of the detection document.
#pragma once

#include "detection/DetectionHost.h"

// RAII for the wait cursor of one operation.
class WaitCursor {
public:
    explicit WaitCursor(IDetectionHost* host) : m_pHost(host) { m_pHost->beginWaitCursor(); }
    ~WaitCursor() { m_pHost->endWaitCursor(); }

private:
    IDetectionHost* m_pHost;
};
