// The application's settings: the recent-file list, the print preview page count and the two
// cut options of the Options menu, under the maker "Brevanto" and the application
// "Scenora 2.1". Tests give a folder of their own.
#pragma once

#include <QSettings>
#include <QStringList>
#include <memory>

class CAppSettings {
public:
    // folder empty: the user's settings; otherwise an INI file in that folder.
    explicit CAppSettings(const QString& folder = QString());

    QStringList recentFiles() const; // File1 .. File4, empty entries skipped
    void setRecentFiles(const QStringList& files);
    int previewPages() const; // read only; printing is disabled
    // Locate Cuts Exactly and Cut Guards, both off until the user turns them on.
    bool exactCuts() const;
    void setExactCuts(bool on);
    bool cutGuards() const;
    void setCutGuards(bool on);
    void sync() { m_pSettings->sync(); }
    QSettings& settings() { return *m_pSettings; }

private:
    std::unique_ptr<QSettings> m_pSettings;
};

// Most recent first, at most `capacity` entries, no duplicates.
class CRecentFileList {
public:
    explicit CRecentFileList(int capacity = 4) : m_nCapacity(capacity) {}
    void Add(const QString& path);
    void Remove(int index);
    void SetFiles(const QStringList& files);
    const QStringList& files() const { return m_files; }
    int GetSize() const { return static_cast<int>(m_files.size()); }
    // The menu text of entry index: "&1 name", with the folder shortened and & kept literal.
    QString MenuText(int index) const;

private:
    int m_nCapacity;
    QStringList m_files;
};
