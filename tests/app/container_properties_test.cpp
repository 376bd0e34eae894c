// Movie Properties of movies read through libavformat: container, codecs, a variable rate and a
// turned picture are named.
#include "AppTestSupport.h"
#include "app/Commands.h"
#include "app/Dialogs.h"
#include "app/MovieFormats.h"
#include "platform/avi/vfw.h"

#include <gtest/gtest.h>

namespace {

// The macro has to expand to a string literal, because it is joined to the slash at compile time.
QString containerFixture(const char* name) {
    return QStringLiteral(SCENORA_CONTAINER_FIXTURES "/") + QLatin1String(name);
}

} // namespace

TEST(ContainerProperties, FormatsNameContainerCodecsRateAndRotation) {
    // An empty audio text stands for a movie without sound. The AVI row words its codecs
    // differently from the others: a four-character code for video and the sample size for PCM.
    const struct {
        const char* file;
        const char* container;
        const char* video;
        const char* audio;
        bool variable;
        int rotation;
    } cases[] = {
        {"cuts.mp4", "MP4", "H.264 (h264)", "AAC (aac), mono", false, 0},
        {"cuts.mkv", "Matroska", "VP9 (vp9)", "Opus (opus), mono", false, 0},
        {"cuts.mov", "QuickTime", "ProRes (prores)", "PCM (pcm_s16le), mono", false, 0},
        {"cuts.ts", "MPEG-TS", "MPEG-2 (mpeg2video)", "MPEG Layer 2 (mp2), mono", false, 0},
        {"vfr.mp4", "MP4", "H.264 (h264)", "AAC (aac), mono", true, 0},
        {"rotated.mp4", "MP4", "H.264 (h264)", "", false, 90},
        {"cuts.avi", "AVI", "Motion JPEG (MJPG)", "PCM, 16 bit, mono", false, 0},
    };
    for (const auto& c : cases) {
        // Each check prints the file name, since one loop covers the whole table.
        const CStreamFormats f = ReadStreamFormats(containerFixture(c.file));
        EXPECT_EQ(f.container, QLatin1String(c.container)) << c.file;
        EXPECT_EQ(f.video, QLatin1String(c.video)) << c.file;
        EXPECT_EQ(f.audio, QLatin1String(c.audio)) << c.file;
        EXPECT_EQ(f.variableRate, c.variable) << c.file;
        EXPECT_EQ(f.rotation, c.rotation) << c.file;
    }
}

TEST(ContainerProperties, DialogShowsContainerVariableRateAndRotation) {
    ensureApp();
    // Only the fields under test are set; the others keep their defaults.
    CFilePropertiesDlg::Info i;
    i.title = QStringLiteral("phone");
    i.frameRate = 29;
    i.container = QStringLiteral("MP4");
    i.variableRate = true;
    i.rotation = 90;
    CFilePropertiesDlg dlg(i);
    EXPECT_EQ(dlg.text(3), QStringLiteral("Container:\tMP4"));
    // The variable flag turns the same rate into an average, and the rate is shown with one
    // decimal either way.
    EXPECT_EQ(dlg.text(1017), QStringLiteral("Frame Rate:\tvariable (29.0 on average)"));
    EXPECT_EQ(dlg.text(4), QStringLiteral("Rotation:\t90\u00B0 clockwise"));
    i.variableRate = false;
    i.rotation = 0;
    // The first dialog built its lines from the earlier values, so the changed ones need a second
    // dialog.
    CFilePropertiesDlg plain(i);
    EXPECT_EQ(plain.text(1017), QStringLiteral("Frame Rate:\t29.0"));
    EXPECT_EQ(plain.text(4), QStringLiteral("Rotation:\tnone"));
}

TEST(ContainerProperties, OpenDialogListsTheContainers) {
    const QString filter = QString::fromUtf8(app_text::kMovieFilter);
    // The extension array ends with a null pointer, which stops the loop. An extension added there
    // but not to the filter text fails here.
    for (const char* const* e = kAviMovieExtensions; *e; ++e)
        EXPECT_TRUE(filter.contains(QStringLiteral("*") + QLatin1String(*e))) << *e;
}
