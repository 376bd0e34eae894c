// Command icons: the desktop theme's where it has one, ours otherwise, sharp at 2x.
#include "AppTestSupport.h"
#include "app/Commands.h"
#include "app/Icons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

using namespace app_cmd;

namespace {

// The icon theme and its search paths are global to the process, so they are saved before each
// test and put back after it. Otherwise the green theme would leak into later tests, with its
// folder already deleted.
class IconsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_oldPaths = QIcon::themeSearchPaths();
        m_oldTheme = QIcon::themeName();
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(m_oldPaths);
        QIcon::setThemeName(m_oldTheme);
    }
    // A theme of one icon, edit-cut, all green.
    void installTheme() {
        QDir root(themes.path());
        root.mkpath(QStringLiteral("green/16x16/actions"));
        QFile index(root.filePath(QStringLiteral("green/index.theme")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=green\nDirectories=16x16/actions\n\n"
                    "[16x16/actions]\nSize=16\nType=Fixed\n");
        // Closing flushes the index to disk, which has to happen before Qt looks the theme up.
        index.close();
        QImage green(16, 16, QImage::Format_ARGB32);
        green.fill(Qt::green);
        ASSERT_TRUE(green.save(root.filePath(QStringLiteral("green/16x16/actions/edit-cut.png"))));
        // The list is replaced, not extended, and set before the name so that "green" is looked up
        // in the temporary folder.
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(QStringLiteral("green"));
    }
    QStringList m_oldPaths;
    QString m_oldTheme;
    QTemporaryDir themes;
};

// Samples the pixel at (8, 8) of a 16x16 rendering. The ratio of 1.0 keeps the result independent
// of the screen's scale.
QRgb centre(const QIcon& icon) {
    const QImage img = icon.pixmap(QSize(16, 16), 1.0).toImage();
    return img.pixel(img.width() / 2, img.height() / 2);
}

TEST_F(IconsTest, TheThemeIconIsTakenWhereTheThemeHasOne) {
    installTheme();
    EXPECT_EQ(CommandIconThemeName(ID_EDIT_CUT), QStringLiteral("edit-cut"));
    EXPECT_EQ(QColor(centre(CommandIcon(ID_EDIT_CUT))), QColor(Qt::green));
    // Named in the standard but not in this theme, and not in the standard at all: ours.
    for (int id : {ID_EDIT_COPY, ID_SCENES_PLAY_SELECTION}) {
        // Both icons are rendered at the same size and ratio, so the images can be compared pixel
        // by pixel.
        const QImage ours = BundledCommandIcon(id).pixmap(QSize(16, 15), 1.0).toImage();
        const QImage got = CommandIcon(id).pixmap(QSize(16, 15), 1.0).toImage();
        EXPECT_EQ(got, ours) << id;
    }
    EXPECT_TRUE(CommandIconThemeName(ID_SCENES_PLAY_SELECTION).isEmpty());
    EXPECT_TRUE(CommandIcon(ID_FILE_PRINT_PREVIEW).isNull()) << "no button, no icon";
}

TEST_F(IconsTest, OurIconsAreDrawnForHiDpiScreens) {
    for (int id : {ID_FILE_OPEN, ID_DETECTION_START, ID_APP_ABOUT}) {
        const QIcon icon = BundledCommandIcon(id);
        const QPixmap at2 = icon.pixmap(QSize(16, 15), 2.0);
        // The size counts device pixels: 16x15 at a ratio of 2 gives 32x30.
        EXPECT_EQ(at2.size(), QSize(32, 30)) << id;
        EXPECT_EQ(at2.devicePixelRatio(), 2.0) << id;
        // Drawn at that size, not blown up: some pixel differs from its 2x2 block's first one.
        const QImage img = at2.toImage();
        bool finer = false;
        // Steps of two keep x and y on the first pixel of each block, so both comparisons stay
        // inside it. In an image doubled by repeating pixels no block would differ, and one that
        // does is enough to stop.
        for (int y = 0; y + 1 < img.height() && !finer; y += 2)
            for (int x = 0; x + 1 < img.width() && !finer; x += 2)
                finer = img.pixel(x, y) != img.pixel(x + 1, y) ||
                        img.pixel(x, y) != img.pixel(x, y + 1);
        EXPECT_TRUE(finer) << id;
    }
    EXPECT_GE(AppIcon().availableSizes().size(), 6);
}

} // namespace
