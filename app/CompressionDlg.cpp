/*
 * Lets the user choose an encoder and its settings for each stream of an AVI file. A catalog
 * supplies the encoder choices, either a fixed list or the one the platform layer reports. The
 * constructor builds one group of controls per compression record and fills it from that record;
 * nothing is written back until OK, when accept() calls apply(). Records and control groups are
 * matched by position, so the number and order of records must not change while the dialog is
 * open.
 */
#include "app/CompressionDlg.h"

#include "platform/avi/avi_encoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

std::vector<CEncoderChoice> CDefaultEncoderCatalog::encoders() const {
    // The last field tells the dialog which controls to enable. Motion JPEG lacks the key frame
    // bit because each of its frames is coded on its own; FFV1 is lossless, so quality and data
    // rate do not apply. Direct copy comes first for both stream types, which makes it the
    // dialog's fallback selection.
    constexpr unsigned all = avi::kSettingQuality | avi::kSettingKeyFrames | avi::kSettingDataRate;
    return {
        {kStreamTypeVideo, kDirectStreamCopy, 0, QStringLiteral("Direct stream copy")},
        {kStreamTypeVideo, kUncompressed, 0, QStringLiteral("Uncompressed (24-bit RGB)")},
        {kStreamTypeVideo, mmioFOURCC('M', 'J', 'P', 'G'), 0, QStringLiteral("Motion JPEG"),
         avi::kSettingQuality | avi::kSettingDataRate},
        {kStreamTypeVideo, mmioFOURCC('F', 'M', 'P', '4'), 0, QStringLiteral("MPEG-4 Part 2"), all},
        {kStreamTypeVideo, mmioFOURCC('H', '2', '6', '4'), 0, QStringLiteral("H.264"), all},
        {kStreamTypeVideo, mmioFOURCC('F', 'F', 'V', '1'), 0, QStringLiteral("FFV1 (lossless)"),
         avi::kSettingKeyFrames},
        {kStreamTypeVideo, mmioFOURCC('H', 'F', 'Y', 'U'), 0, QStringLiteral("HuffYUV (lossless)")},
        {kStreamTypeAudio, kDirectStreamCopy, 0, QStringLiteral("Direct stream copy")},
        {kStreamTypeAudio, 0, WAVE_FORMAT_PCM, QStringLiteral("PCM (uncompressed)")},
        {kStreamTypeAudio, 0, WAVE_FORMAT_MPEGLAYER3, QStringLiteral("MP3")},
    };
}

std::vector<CEncoderChoice> CPlatformEncoderCatalog::encoders() const {
    std::vector<CEncoderChoice> out;
    for (const avi::EncoderChoice& e : avi::availableEncoders())
        out.push_back(
            {e.fccType, e.fccHandler, e.formatTag, QString::fromUtf8(e.label), e.settings});
    return out;
}

CCompressionOptionsDlg::CCompressionOptionsDlg(std::vector<AVICOMPRESSOPTIONS>& records,
                                               const std::vector<CEncoderChoice>& choices,
                                               QWidget* parent)
    : QDialog(parent), m_records(records) {
    setWindowTitle(QStringLiteral("Compression Options"));
    auto* top = new QVBoxLayout(this);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AVICOMPRESSOPTIONS& r = records[i];
        StreamControls c;
        c.type = r.fccType;
        const bool video = r.fccType == kStreamTypeVideo;
        // Keeps only the encoders for this stream type. The combo box gets the same entries in the
        // same order, so its current index is also the index into c.choices; sync and apply() rely
        // on that.
        for (const CEncoderChoice& e : choices)
            if (e.fccType == r.fccType)
                c.choices.push_back(e);
        auto* group =
            new QGroupBox(QStringLiteral("Stream %1: %2")
                              .arg(i + 1)
                              .arg(video ? QStringLiteral("Video") : QStringLiteral("Audio")),
                          this);
        auto* form = new QFormLayout(group);
        c.encoder = new QComboBox(group);
        // If no entry matches the record, the first one stays selected.
        int current = 0;
        for (std::size_t k = 0; k < c.choices.size(); ++k) {
            const CEncoderChoice& e = c.choices[k];
            c.encoder->addItem(e.label);
            if (video && e.fccHandler == r.fccHandler)
                current = static_cast<int>(k);
            // Audio is recognised by format tag, not by handler. wFormatTag is the first member of
            // the structure, so a block of sizeof(WORD) bytes is enough to read it.
            if (!video && r.lpFormat && r.cbFormat >= sizeof(WORD) &&
                e.formatTag == static_cast<const WAVEFORMATEX*>(r.lpFormat)->wFormatTag)
                current = static_cast<int>(k);
        }
        c.encoder->setCurrentIndex(current);
        form->addRow(video ? QStringLiteral("&Compressor:") : QStringLiteral("&Format:"),
                     c.encoder);
        if (video) {
            c.quality = new QSpinBox(group);
            c.quality->setRange(0, 100);
            c.quality->setSuffix(QStringLiteral(" %"));
            // The record counts quality from 0 to 10000, the box in percent: 8250 shows as 82. The
            // default marker and values out of range show as 75.
            c.quality->setValue(r.dwQuality == ICQUALITY_DEFAULT || r.dwQuality > 10000
                                    ? 75
                                    : static_cast<int>(r.dwQuality / 100));
            form->addRow(QStringLiteral("&Quality:"), c.quality);
            c.keyFrames = new QCheckBox(QStringLiteral("&Key frame every"), group);
            c.keyFrames->setChecked(r.dwFlags & AVICOMPRESSF_KEYFRAMES);
            c.keyFrameEvery = new QSpinBox(group);
            c.keyFrameEvery->setRange(1, 10000);
            c.keyFrameEvery->setSuffix(QStringLiteral(" frames"));
            c.keyFrameEvery->setValue(r.dwKeyFrameEvery ? static_cast<int>(r.dwKeyFrameEvery) : 25);
            // "1 frame", "25 frames".
            auto frames = [spin = c.keyFrameEvery](int n) {
                spin->setSuffix(n == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
            };
            // Called once by hand, since valueChanged reports only later changes and a stored
            // value of 1 needs " frame" from the start.
            frames(c.keyFrameEvery->value());
            connect(c.keyFrameEvery, &QSpinBox::valueChanged, this, frames);
            form->addRow(c.keyFrames, c.keyFrameEvery);
            c.dataRate = new QCheckBox(QStringLiteral("&Data rate"), group);
            c.dataRate->setChecked(r.dwFlags & AVICOMPRESSF_DATARATE);
            c.kiloBytesPerSecond = new QSpinBox(group);
            c.kiloBytesPerSecond->setRange(1, 1000000);
            c.kiloBytesPerSecond->setSuffix(QStringLiteral(" KB/sec"));
            // Bytes become KB: 307200 shows as 300. A rate below 1024 divides to 0 and the range
            // lifts it to 1; an unset rate shows 300.
            c.kiloBytesPerSecond->setValue(
                r.dwBytesPerSecond ? static_cast<int>(r.dwBytesPerSecond / 1024) : 300);
            form->addRow(c.dataRate, c.kiloBytesPerSecond);
            // Settings the chosen encoder cannot honour (any, for a copy) are grayed.
            auto sync = [c] {
                // The lambda holds its own copy of c, which ends with this pass of the loop, while
                // the combo box can signal for as long as the dialog exists.
                const unsigned can =
                    c.choices.empty() ? 0u : c.choices[c.encoder->currentIndex()].settings;
                c.quality->setEnabled(can & avi::kSettingQuality);
                c.keyFrames->setEnabled(can & avi::kSettingKeyFrames);
                c.keyFrameEvery->setEnabled(can & avi::kSettingKeyFrames);
                c.dataRate->setEnabled(can & avi::kSettingDataRate);
                c.kiloBytesPerSecond->setEnabled(can & avi::kSettingDataRate);
            };
            sync();
            connect(c.encoder, &QComboBox::currentIndexChanged, this, sync);
        }
        top->addWidget(group);
        // Audio streams are added too, with only the encoder box set up, so that m_controls[i]
        // belongs to records[i].
        m_controls.push_back(c);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so this reaches the override below and applies the choices. Cancel goes
    // to reject() and leaves the records as they were.
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

void CCompressionOptionsDlg::apply() {
    for (std::size_t i = 0; i < m_records.size() && i < m_controls.size(); ++i) {
        AVICOMPRESSOPTIONS& r = m_records[i];
        const StreamControls& c = m_controls[i];
        // With no choices the combo box is empty and its index is -1, so the record is left
        // untouched.
        if (c.choices.empty())
            continue;
        const CEncoderChoice& e = c.choices[c.encoder->currentIndex()];
        r.dwFlags |= AVICOMPRESSF_VALID;
        if (c.type == kStreamTypeVideo) {
            // A grayed setting is not asked for: the encoder could not honour it.
            r.fccHandler = e.fccHandler;
            r.dwQuality = c.quality->isEnabled() ? static_cast<DWORD>(c.quality->value()) * 100
                                                 : ICQUALITY_DEFAULT;
            // Both bits are cleared first so that an unticked box removes a flag set earlier;
            // other flags are kept.
            r.dwFlags &= ~(AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE);
            r.dwKeyFrameEvery = 0;
            if (c.keyFrames->isEnabled() && c.keyFrames->isChecked()) {
                r.dwFlags |= AVICOMPRESSF_KEYFRAMES;
                r.dwKeyFrameEvery = static_cast<DWORD>(c.keyFrameEvery->value());
            }
            if (c.dataRate->isEnabled() && c.dataRate->isChecked()) {
                r.dwFlags |= AVICOMPRESSF_DATARATE;
                // The largest entry, 1000000 KB, gives 1024000000 bytes, which fits in a DWORD.
                r.dwBytesPerSecond = static_cast<DWORD>(c.kiloBytesPerSecond->value()) * 1024;
            }
        } else {
            r.lpFormat = nullptr; // a copy
            r.cbFormat = 0;
            if (e.formatTag != 0) {
                // Only the tag is chosen here; rate and channels follow the source stream.
                auto wf = std::make_unique<WAVEFORMATEX>();
                *wf = {};
                wf->wFormatTag = e.formatTag;
                // lpFormat only borrows the block; m_formats owns it, so the record's format is
                // valid only while m_formats holds it. Moving the unique_ptr, or growing the
                // vector, does not move the block itself.
                r.lpFormat = wf.get();
                r.cbFormat = sizeof(WAVEFORMATEX);
                m_formats.push_back(std::move(wf));
            }
        }
    }
}

void CCompressionOptionsDlg::accept() {
    // Runs before the base call, which ends the dialog, so the records are up to date when the
    // caller sees it accepted.
    apply();
    QDialog::accept();
}
