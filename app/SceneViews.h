// The scene views in the application: the detection view on the detection document, the edit
// document and view, and the movie player document and view, in place of the stand-in views of
// the three templates. One host serves all three views over the main frame's frame pointers.
#pragma once

class CScenoraApp;

// Replaces the factories of templates 130, 131 and 132; call before InitInstance.
void InstallSceneViews(CScenoraApp& app);
