// The media library's only failure report: one enumeration value, thrown and caught by value.
#pragma once

#include <cstddef>

namespace Quadrel {

enum exceptionCode : int {
    userAborted = 0,
    nullPointer = 1,
    notEnoughMemory = 2,
    unexpectedError = 3,
    nullValue = 4,
    percentageOutOfRange = 5,
    arityNotReached = 6,
    readOnlyFrame = 7,
    diskReadError = 8,
    diskOpenError = 9,
    diskWriteError = 10,
    diskRemoveError = 11,
    diskCreateError = 12,
    streamHandleStillOpen = 13,
    unexpectedStreamHandleError = 14,
    unexpectedStreamHandleEditError = 15,
    audioDecompressorError = 16,
    videoDecompressorError = 17,
    imageTypeMismatch = 18,
    vectorLengthMismatch = 19,
    viewportTypeMismatch = 20,
    audioFrameTypeMismatch = 21,
    mediaFrameTypeMismatch = 22,
    mediaStreamTypeMismatch = 23,
    mediaObjectTypeMismatch = 24,
    streamHandleTypeMismatch = 25,
    incompatibleCompositeStreams = 26,
    invalidDimensions = 27,
    invalidIndex = 28,
    notAnImage = 29,
    invalidViewport = 30,
    invalidHistogram = 31,
    invalidTimeIndex = 32,
    invalidColorMap = 33,
    notAMediaFrame = 34,
    notAnAudioFrame = 35,
    invalidFileFormat = 36,
    invalidFileStream = 37,
    notAMediaStream = 38,
    invalidMasterStream = 39,
    invalidSaveOptions = 40,
    invalidDestinationViewport = 41,
    invalidHandle = 42,
    invalidDisplayFormat = 43,
    invalidFileExtension = 44,
    invalidSourceViewport = 45,
    invalidPreferredFormat = 46,
    notASimpleStream = 47,
    notACompositeStream = 48,
};

inline constexpr int exceptionCodeCount = 49;
// Each text sits in a fixed slot of this many characters, terminator included.
inline constexpr std::size_t messageSlotSize = 100;

// The user-visible text of a code. A value outside 0..48 is never thrown; it yields the text of
// code 3 ("An unexpected error occurred.") so that a handler never reads outside the table.
const char* message(exceptionCode code) noexcept;

} // namespace Quadrel
