// The compression options dialog: one group per member stream of the movie, listing the
// encoders that really exist on this machine, with quality, key-frame interval and data rate.
// The stream layer sees only the resulting options records.
#pragma once

#include "platform/avi/avi_encoder.h"
#include "platform/avi/vfw.h"

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

class QComboBox;
class QSpinBox;
class QCheckBox;

constexpr FOURCC kStreamTypeVideo = streamtypeVIDEO;
constexpr FOURCC kStreamTypeAudio = streamtypeAUDIO;
using avi::kDirectStreamCopy; // fccHandler that copies the stored data as it is
using avi::kUncompressed;

struct CEncoderChoice {
    FOURCC fccType;    // kStreamTypeVideo or kStreamTypeAudio
    FOURCC fccHandler; // video: the FOURCC put in the options record
    WORD formatTag;    // audio: the wave format tag put in lpFormat (0: copy)
    QString label;
    unsigned settings = 0; // the settings it honours (avi::EncoderSetting bits)
};

// Where the list of usable encoders comes from; the platform layer answers it.
class IEncoderCatalog {
public:
    virtual ~IEncoderCatalog() = default;
    virtual std::vector<CEncoderChoice> encoders() const = 0;
};

// The candidates the platform layer can write, used until it reports its own list.
class CDefaultEncoderCatalog : public IEncoderCatalog {
public:
    std::vector<CEncoderChoice> encoders() const override;
};

// The encoders the platform layer reports as working on this machine.
class CPlatformEncoderCatalog : public IEncoderCatalog {
public:
    std::vector<CEncoderChoice> encoders() const override;
};

class CCompressionOptionsDlg : public QDialog {
    Q_OBJECT
public:
    // records: one per member stream, prefilled with the current options; borrowed. After
    // apply() an audio record's lpFormat points to a block of the dialog's own, valid while
    // the dialog lives (the caller copies it).
    CCompressionOptionsDlg(std::vector<AVICOMPRESSOPTIONS>& records,
                           const std::vector<CEncoderChoice>& choices, QWidget* parent = nullptr);

    // Writes the choices into the records (also done by OK).
    void apply();
    void accept() override;

    struct StreamControls {
        FOURCC type = 0;
        QComboBox* encoder = nullptr;
        QSpinBox* quality = nullptr;
        QCheckBox* keyFrames = nullptr;
        QSpinBox* keyFrameEvery = nullptr;
        QCheckBox* dataRate = nullptr;
        QSpinBox* kiloBytesPerSecond = nullptr;
        std::vector<CEncoderChoice> choices;
    };
    const std::vector<StreamControls>& controls() const { return m_controls; }

private:
    std::vector<AVICOMPRESSOPTIONS>& m_records;
    std::vector<StreamControls> m_controls;
    std::vector<std::unique_ptr<WAVEFORMATEX>> m_formats;
};
