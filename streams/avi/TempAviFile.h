// Temporary AVI files for single-frame writes.
#pragma once

#include <string>

namespace Quadrel {

// Creates a new empty file named "~qd" + six random characters + ".avi", atomically and only
// if no such file exists (mkstemps), so the name can be neither predicted nor taken over. The
// folder is the one TMPDIR names when that exists, else fallbackDir (null: the system's
// temporary folder). Returns the path, or an empty string when no file could be created.
std::string createTempAviFile(const char* fallbackDir);

} // namespace Quadrel
