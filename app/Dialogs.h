// The application's own dialogs. Each is built by its caller with the values to show and read
// back after OK. Numeric fields are checked like the framework's integer exchange: a bad field
// brings up "Please enter an integer." or the range message and keeps the dialog open.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;
class QGroupBox;

// Reads an integer field; on failure shows the framework's message, puts the focus back into
// the field and returns false.
// While the user types (select false) the text stays as typed, so typing can go on.
bool DDX_Int(QLineEdit* edit, int& value, int minimum, int maximum, bool select = true);
// The parse alone: nullopt when the text is not a 32-bit integer (blanks around it are allowed).
std::optional<int> ParseInteger(const QString& text);

// An up-down control attached to the edit field before it: arrows and the Up/Down keys step
// the number in the field inside the range, optionally wrapping.
class CUpDown : public QWidget {
    Q_OBJECT
public:
    CUpDown(QLineEdit* buddy, bool wrap, QWidget* parent = nullptr);
    void SetRange(int lower, int upper);
    void SetPos(int pos); // also writes the buddy's text
    int lower() const { return m_nLower; }
    int upper() const { return m_nUpper; }
    int pos() const { return m_nPos; }
    void step(int delta);

signals:
    void stepped(); // the buddy's text was changed by an arrow

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_pBuddy; // borrowed
    bool m_bWrap;
    int m_nLower = 0, m_nUpper = 100, m_nPos = 0;
};

// Length in milliseconds as hh:mm:ss,mmm.
QString FormatLength(long long ms);

class CFilePropertiesDlg : public QDialog {
    Q_OBJECT
public:
    struct Info {
        QString title, path;
        long long fileSize = -1;
        int frameCount = 0, videoLengthMs = 0, frameRate = 0, width = 0, height = 0;
        bool hasAudio = false;
        unsigned samples = 0, audioLengthMs = 0;
        float audioKHz = 0.0f;
        QString videoCompression;  // codec of the video stream, empty when unknown
        QString audioCompression;  // format of the audio stream, empty when unknown
        QString container;         // "AVI", "MP4" …, empty when unknown
        bool variableRate = false; // frames at uneven times: frameRate is their average
        int rotation = 0;          // degrees clockwise the pictures are turned when shown
    };
    explicit CFilePropertiesDlg(const Info& info, QWidget* parent = nullptr);

    // Texts of the controls by id (1017 .. 1026, plus 1 and 2 for the two compression lines, 3
    // for the container and 4 for the rotation).
    QString text(int id) const;
    bool isAudioEnabled() const;

private:
    void addLine(class QGridLayout* grid, int row, const QString& text, bool enabled = true);
    QString m_strTitle, m_strPath, m_strSize, m_strFrameRate, m_strDimensions, m_strLength,
        m_strVideoCompression, m_strFrequency, m_strAudioLength, m_strAudioCompression,
        m_strContainer, m_strRotation;
    QGroupBox* m_pAudioGroup = nullptr;
};

class CProcessingFPSSelectionDlg : public QDialog {
    Q_OBJECT
public:
    explicit CProcessingFPSSelectionDlg(int rate, QWidget* parent = nullptr);
    int m_nFps;
    QLineEdit* edit() const { return m_pEdit; }
    CUpDown* spin() const { return m_pSpin; }
    void accept() override;

private:
    QLineEdit* m_pEdit;
    CUpDown* m_pSpin;
};

class CImageSizeSelectionDlg : public QDialog {
    Q_OBJECT
public:
    explicit CImageSizeSelectionDlg(int percent, QWidget* parent = nullptr);
    int m_nSize;
    QLineEdit* edit() const { return m_pEdit; }
    CUpDown* spin() const { return m_pSpin; }
    void accept() override;

private:
    QLineEdit* m_pEdit;
    CUpDown* m_pSpin;
};

class CProcessingIntervalSelectionDlg : public QDialog {
    Q_OBJECT
public:
    CProcessingIntervalSelectionDlg(int start, int frames, int total, QWidget* parent = nullptr);

    int m_nStartFrame, m_nEndFrame, m_nFrames;
    const int m_nTotal;

    QLineEdit* startEdit() const { return m_pStart; }
    QLineEdit* endEdit() const { return m_pEnd; }
    QLineEdit* countEdit() const { return m_pCount; }
    CUpDown* startSpin() const { return m_pStartSpin; }
    CUpDown* endSpin() const { return m_pEndSpin; }
    CUpDown* countSpin() const { return m_pCountSpin; }

    // Reads all three fields (false after a message) or writes them.
    bool UpdateData(bool save, bool select = true);
    void OnChangeStart();
    // typing: the change is one keystroke of the field, which may not be its final value.
    void OnChangeEnd(bool typing = false);
    void OnChangeCount();
    void accept() override;

private:
    QLineEdit *m_pStart, *m_pEnd, *m_pCount;
    CUpDown *m_pStartSpin, *m_pEndSpin, *m_pCountSpin;
    bool m_bActive = false;
    bool m_bEndPending = false; // an end below the start, typed but not yet applied
};

class CScenesPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CScenesPropertiesDlg(const QString& title, int scenes, long long frames, long long ms,
                         QWidget* parent = nullptr);
    QString m_strTotal, m_strLength;
};

class CSceneSaveDlg : public QFileDialog {
    Q_OBJECT
public:
    // A fileName ending in another movie container's extension (".mp4" …) makes that the clip
    // type instead of AVI.
    CSceneSaveDlg(int scene, const QString& fileName, QWidget* parent = nullptr);
    // The name to show after the file type changed to typeIndex (1 the clip's container,
    // movieExt without the dot; 2 JPEG).
    static QString SwitchExtension(const QString& name, int typeIndex,
                                   const QString& movieExt = QStringLiteral("avi"));
    // Applies the rule to the name field for the newly chosen type.
    void OnTypeChange(int typeIndex);
    QString fileNameText() const;
    void setFileNameText(const QString& name);
    QString GetPathName() const;
    int GetFileType() const; // 1 AVI (or the clip's container), 2 JPEG

private:
    QString m_movieExt = QStringLiteral("avi");
};

class CDirectoryDlg : public QFileDialog {
    Q_OBJECT
public:
    explicit CDirectoryDlg(const QString& title, QWidget* parent = nullptr);
    // The folder with its trailing separator.
    QString GetFolder() const;
    // The folder followed by the placeholder name "xpto".
    QString GetPathName() const { return GetFolder() + QStringLiteral("xpto"); }
};

class CWebBrowserDlg : public QDialog {
    Q_OBJECT
public:
    CWebBrowserDlg(const QString& caption, const QString& address, QWidget* parent = nullptr);
    QTextBrowser* browser() const { return m_pBrowser; }
    void Navigate(const QString& address);
    // The page as the text view is to show it: what a browser shows from the head (the
    // index's heading) moved into the body, and pictures below their headings.
    static QString AsBrowserShows(QString html);
    // Opens a clip in the desktop's handler (tests replace it); false when there is none.
    std::function<bool(const QUrl&)> m_openExternally;
    // Follows a link of the page as a click does.
    void OnAnchor(const QUrl& url) { onAnchor(url); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onAnchor(const QUrl& url);
    QTextBrowser* m_pBrowser;
    QUrl m_base; // the page shown, for its relative links
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The short user guide shown by Help Topics and F1.
class CHelpDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHelpDlg(QWidget* parent = nullptr);
    QTextBrowser* browser() const { return m_pBrowser; }

private:
    QTextBrowser* m_pBrowser;
};
