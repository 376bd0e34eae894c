// Tools, "Export Timeline...": the Edit View's scenes (every scene when the edit is empty) as a
// timeline for editing programs. A save dialog's type list chooses the format; the settings
// keep the last choice.
#pragma once

#include "detection/Scene.h"
#include "detection/Timeline.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;
class CAppSettings;

// The Edit View's document, for the commands outside the view that use its list.
class CEditListSource {
public:
    virtual ~CEditListSource() = default;
    virtual CPositionList EditList() const = 0;
};

struct CTimelineChoice {
    QString path;
    timeline::Format format = timeline::Format::Edl;
};

// The dialog's type list, in the order of timeline::Format.
QStringList TimelineFilters();
timeline::Format TimelineLastFormat(CAppSettings& settings);
void SetTimelineLastFormat(CAppSettings& settings, timeline::Format format);
// The file and its format: a name with a timeline extension says it, otherwise the chosen type
// does and its extension is added.
CTimelineChoice TimelineChoiceFor(const QString& path, const QString& selectedFilter);
// The save dialog; nothing on Cancel.
std::optional<CTimelineChoice> ChooseTimelineFile(QWidget* parent, const QString& defaultName,
                                                  timeline::Format last);
