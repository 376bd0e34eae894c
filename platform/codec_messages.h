// What the codec libraries print about damaged input. Off by default (their failures reach the
// callers as errors); a command line may turn them on for diagnosis.
#pragma once

namespace platform {

// shown: the libraries' warnings and errors go to stderr; otherwise they print nothing at all.
void setCodecMessages(bool shown);

} // namespace platform
