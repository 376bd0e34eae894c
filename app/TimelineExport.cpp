/*
 * Exports the detected scenes as a timeline file in one of three formats. OnExportTimeline
 * proposes a name beside the movie, lets ChooseTimelineFile run the save dialog, remembers the
 * chosen format and hands path and format to the detection document, which does the writing.
 * TimelineChoiceFor settles the format from the typed name or the selected filter, both for the
 * dialog's result and while the filter changes.
 */
#include "app/TimelineExport.h"

#include "app/DetectionDocument.h"
#include "app/MainFrame.h"
#include "app/ScenoraApp.h"
#include "app/Settings.h"

#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

namespace {
constexpr const char* kSettingsKey = "Settings/TimelineFormat"; // the extension
// Same order as TimelineFilters(), since a filter's index picks the format here; the enum's values
// must follow it too, because ChooseTimelineFile uses them as filter indexes.
constexpr timeline::Format kFormats[] = {timeline::Format::Edl, timeline::Format::Otio,
                                         timeline::Format::Fcpxml};
} // namespace

QStringList TimelineFilters() {
    return {QStringLiteral("CMX 3600 EDL (*.edl)"), QStringLiteral("OpenTimelineIO (*.otio)"),
            QStringLiteral("Final Cut Pro XML (*.fcpxml)")};
}

timeline::Format TimelineLastFormat(CAppSettings& settings) {
    const QString ext = settings.settings().value(QString::fromLatin1(kSettingsKey)).toString();
    // The stored value is a bare extension, so a dummy name makes it a path that formatForPath can
    // judge; an unrecognised one gives Edl.
    return timeline::formatForPath("x." + ext.toStdString()).value_or(timeline::Format::Edl);
}

void SetTimelineLastFormat(CAppSettings& settings, timeline::Format format) {
    settings.settings().setValue(QString::fromLatin1(kSettingsKey),
                                 QString::fromLatin1(timeline::extension(format)));
}

CTimelineChoice TimelineChoiceFor(const QString& path, const QString& selectedFilter) {
    // A recognised extension in the name wins over the filter, and the path stays as typed.
    if (const auto named = timeline::formatForPath(path.toStdString()))
        return {path, *named};
    // An unknown filter gives index -1, which is raised to 0 and so means EDL.
    const int i = std::max<qsizetype>(0, TimelineFilters().indexOf(selectedFilter));
    const timeline::Format format = kFormats[i];
    return {path + QLatin1Char('.') + QString::fromLatin1(timeline::extension(format)), format};
}

std::optional<CTimelineChoice> ChooseTimelineFile(QWidget* parent, const QString& defaultName,
                                                  timeline::Format last) {
    QFileDialog dlg(parent, QStringLiteral("Export Timeline"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters(TimelineFilters());
    dlg.selectNameFilter(TimelineFilters().at(static_cast<int>(last)));
    dlg.selectFile(defaultName + QLatin1Char('.') + QString::fromLatin1(timeline::extension(last)));
    // A change of type changes the extension of the name shown.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString& filter) {
        // The path is left empty so that the filter alone decides the format.
        const QString ext =
            QString::fromLatin1(timeline::extension(TimelineChoiceFor(QString(), filter).format));
        const QStringList chosen = dlg.selectedFiles();
        // Only the last suffix is replaced: "cut.v2.edl" becomes "cut.v2.otio" when the OTIO
        // filter is picked.
        if (!chosen.isEmpty())
            dlg.selectFile(QFileInfo(chosen.first()).completeBaseName() + QLatin1Char('.') + ext);
    });
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return TimelineChoiceFor(dlg.selectedFiles().first(), dlg.selectedNameFilter());
}

CCommandState CScenoraApp::exportTimelineState() const {
    CDetectionDocument* d = detectionDocument();
    return CCommandState::enabledIf(d && d->doc().isOpen() && !d->IsRunning() &&
                                    !d->doc().scenes().isEmpty());
}

void CScenoraApp::OnExportTimeline() {
    CDetectionDocument* d = detectionDocument();
    if (!d || d->IsRunning() || d->doc().scenes().isEmpty())
        return;
    CPositionList edit;
    // Without an edit document that offers a list, edit stays empty and a null pointer is passed
    // to saveTimeline below.
    if (const auto* source = dynamic_cast<const CEditListSource*>(document(DocTemplateId::Edit)))
        edit = source->EditList();
    // Beside the movie, named after it.
    const QFileInfo movie(QString::fromStdString(d->doc().pathName()));
    const auto choice =
        ChooseTimelineFile(m_pMainWnd.get(), movie.absoluteDir().filePath(movie.completeBaseName()),
                           TimelineLastFormat(m_settings));
    if (!choice)
        return;
    // Stored before saving, so the choice is remembered whatever the outcome of the save; a
    // cancelled dialog leaves the setting alone.
    SetTimelineLastFormat(m_settings, choice->format);
    d->doc().saveTimeline(edit.empty() ? nullptr : &edit, choice->path.toStdString(),
                          choice->format);
}
