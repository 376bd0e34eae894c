/*
 * Keeps the program's settings in a QSettings store and holds the recent files as a list in
 * memory. The two classes don't call each other: the caller passes stored paths to SetFiles at
 * load and gives files() to setRecentFiles to save them. Values are read from the store at each
 * call, with defaults for missing keys.
 */
#include "app/Settings.h"

#include <QDir>
#include <QFileInfo>

CAppSettings::CAppSettings(const QString& folder) {
    if (folder.isEmpty())
        m_pSettings =
            std::make_unique<QSettings>(QStringLiteral("Brevanto"), QStringLiteral("Scenora 2.1"));
    else
        m_pSettings = std::make_unique<QSettings>(
            QDir(folder).filePath(QStringLiteral("Scenora 2.1.ini")), QSettings::IniFormat);
}

QStringList CAppSettings::recentFiles() const {
    QStringList files;
    // Must be paired with endGroup, or later keys such as Settings/ExactCuts would be looked up
    // inside this group.
    m_pSettings->beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= 4; ++i) {
        const QString f = m_pSettings->value(QStringLiteral("File%1").arg(i)).toString();
        if (!f.isEmpty())
            files.append(f);
    }
    m_pSettings->endGroup();
    return files;
}

void CAppSettings::setRecentFiles(const QStringList& files) {
    m_pSettings->beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= 4; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        // Keys past the end are removed, so after saving two files no old File3 or File4 comes
        // back.
        if (i <= files.size())
            m_pSettings->setValue(key, files.at(i - 1));
        else
            m_pSettings->remove(key);
    }
    m_pSettings->endGroup();
}

int CAppSettings::previewPages() const {
    return m_pSettings->value(QStringLiteral("Settings/PreviewPages"), 0).toInt();
}

bool CAppSettings::exactCuts() const {
    return m_pSettings->value(QStringLiteral("Settings/ExactCuts"), false).toBool();
}

void CAppSettings::setExactCuts(bool on) {
    m_pSettings->setValue(QStringLiteral("Settings/ExactCuts"), on);
}

bool CAppSettings::cutGuards() const {
    return m_pSettings->value(QStringLiteral("Settings/CutGuards"), false).toBool();
}

void CAppSettings::setCutGuards(bool on) {
    m_pSettings->setValue(QStringLiteral("Settings/CutGuards"), on);
}

void CRecentFileList::Add(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    // Removing the path first moves a reopened file to the front instead of listing it twice.
    m_files.removeAll(full);
    m_files.prepend(full);
    while (m_files.size() > m_nCapacity)
        m_files.removeLast();
}

void CRecentFileList::Remove(int index) {
    if (index >= 0 && index < m_files.size())
        m_files.removeAt(index);
}

void CRecentFileList::SetFiles(const QStringList& files) {
    m_files.clear();
    // Add puts each path in front, so going backwards keeps the given order: A, B, A becomes A, B.
    for (auto it = files.crbegin(); it != files.crend(); ++it)
        Add(*it);
}

QString CRecentFileList::MenuText(int index) const {
    if (index < 0 || index >= m_files.size())
        return {};
    QString shown = QDir::toNativeSeparators(m_files.at(index));
    if (shown.size() > 40) {
        const QFileInfo fi(m_files.at(index));
        shown = QStringLiteral("...") + QDir::separator() + fi.fileName();
    }
    // Doubled only after the length test, so the extra characters don't count towards the 40.
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}
