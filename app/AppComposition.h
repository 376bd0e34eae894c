// How the application is put together: which documents and views its three document templates
// build. The application asks a factory for them; the program passes the scene views over the
// media library, tests pass factories of their own.
#pragma once

#include "app/CmdTarget.h"

#include <memory>

class CAppDocument;
class CScenoraApp;
class QWidget;

// The three document templates, in the order the application creates them.
enum class DocTemplateId { Detection = 130, Edit = 131, Player = 132 };

// A view as its child frame hosts it: the widget (the frame takes ownership) and the view's
// command target (owned by the factory; null when the view handles no commands).
struct CAppView {
    QWidget* widget = nullptr;
    CCmdTarget* target = nullptr;
};

class IAppFactory {
public:
    virtual ~IAppFactory() = default;
    // The template's document; app has its main frame already.
    virtual std::unique_ptr<CAppDocument> createDocument(DocTemplateId id, CScenoraApp& app) = 0;
    // The view over document (built by createDocument for the same id).
    virtual CAppView createView(DocTemplateId id, CAppDocument& document, CScenoraApp& app) = 0;
};

// The application as it ships: the detection document over the media library with the
// Detection View and the Difference Graph, the edit document and view, the movie player.
std::unique_ptr<IAppFactory> makeSceneViewsFactory();
