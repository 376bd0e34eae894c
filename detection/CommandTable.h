// A command target's commands as one table: each id once, with the rule of its menu state and
// what it runs. Every target (the detection document, the views, the main frame, the
// application) answers handles, state and run from its table.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Enabled, mark, visibility and text state of one command.
struct CCommandState {
    // The mark a menu item of the command shows; only Check and Radio items are checkable.
    enum class Kind { Plain, Check, Radio };

    bool enabled = false;
    Kind kind = Kind::Plain;
    bool checked = false; // the mark is on
    bool visible = true;  // false hides the item (recent files beyond the list)
    std::string text;     // empty: the menu keeps its text

    static CCommandState enabledIf(bool enabled) {
        CCommandState s;
        s.enabled = enabled;
        return s;
    }
    static CCommandState check(bool enabled, bool on) {
        CCommandState s = enabledIf(enabled);
        s.kind = Kind::Check;
        s.checked = on;
        return s;
    }
    static CCommandState radio(bool enabled, bool on) {
        CCommandState s = check(enabled, on);
        s.kind = Kind::Radio;
        return s;
    }
};

// One command of Target. Several ids may share one rule: both functions get the id.
template <class Target> struct CCommand {
    int id;
    CCommandState (*state)(const Target& target, int id);
    void (*run)(Target& target, int id);
};

template <class Target> class CCommandTable {
public:
    CCommandTable(std::initializer_list<CCommand<Target>> commands) : m_commands(commands) {}

    const CCommand<Target>* find(int id) const {
        for (const CCommand<Target>& c : m_commands)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    bool handles(int id) const { return find(id) != nullptr; }
    // Disabled and plain for an id the table does not hold.
    CCommandState state(const Target& target, int id) const {
        const CCommand<Target>* c = find(id);
        return c ? c->state(target, id) : CCommandState{};
    }
    // Runs the command if the table holds it and it is enabled now; whether it ran.
    bool run(Target& target, int id) const {
        const CCommand<Target>* c = find(id);
        if (!c || !c->state(target, id).enabled)
            return false;
        c->run(target, id);
        return true;
    }
    const std::vector<CCommand<Target>>& commands() const { return m_commands; }

private:
    std::vector<CCommand<Target>> m_commands;
};
