#include "app/AppComposition.h"
#include "app/ScenoraApp.h"
#include "app/SingleInstance.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationName(QStringLiteral("Scenora 2.1"));
    QApplication::setDesktopFileName(QStringLiteral("scenora"));
    const QStringList arguments = QApplication::arguments().mid(1);

    // A running instance opens the movie itself; this launch ends.
    const QString name = CSingleInstance::defaultName();
    if (CSingleInstance::forward(name, CScenoraApp::CommandLinePath(arguments), 500))
        return 0;

    CAppOptions options;
    options.instanceName = name;
    CScenoraApp app(options, makeSceneViewsFactory());
    if (!app.InitInstance(arguments))
        return 1;
    QApplication::setQuitOnLastWindowClosed(false); // Exit decides when the application ends
    return QApplication::exec();
}
