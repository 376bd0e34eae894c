// The compression options dialog, as the stream library sees it. The GUI implements it with a
// window; GivenSaveOptionsDialog answers without one (command line, tests).
#pragma once

#include "streams/avi/SaveOptions.h"

#include <cstddef>
#include <vector>

namespace Quadrel {

class SaveOptionsDialog {
public:
    virtual ~SaveOptionsDialog() = default;
    // Shows one page per stream; records[i] holds the current options of streams[i] and
    // receives the user's choice. flags are ICMF_CHOOSE_* bits. True when confirmed; when
    // cancelled, what the records hold does not matter.
    virtual bool choose(DWORD flags, int count, PAVISTREAM* streams, SaveOptionsList& records) = 0;
};

// Confirms with the records it was built with (one per stream, in order), or cancels when it
// was built without any or their number does not match.
class GivenSaveOptionsDialog : public SaveOptionsDialog {
public:
    GivenSaveOptionsDialog() = default; // always cancels
    explicit GivenSaveOptionsDialog(std::vector<SaveOptions> answer)
        : m_answer(std::move(answer)) {}

    bool choose(DWORD flags, int count, PAVISTREAM* /*streams*/,
                SaveOptionsList& records) override {
        ++m_calls;
        m_lastFlags = flags;
        if (m_answer.empty() || m_answer.size() != static_cast<std::size_t>(count) ||
            records.size() != m_answer.size()) {
            return false;
        }
        for (std::size_t i = 0; i < m_answer.size(); ++i) {
            records[i] = m_answer[i];
        }
        return true;
    }

    int calls() const { return m_calls; }
    DWORD lastFlags() const { return m_lastFlags; }

private:
    std::vector<SaveOptions> m_answer;
    int m_calls = 0;
    DWORD m_lastFlags = 0;
};

} // namespace Quadrel
