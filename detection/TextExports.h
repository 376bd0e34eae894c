// The text of the HTML scene index and of the edit list file, and the file names an index uses.
// Lines end in CR LF on every platform, as the files have always been written.
#pragma once

#include "detection/Scene.h"

#include <string>
#include <string_view>
#include <vector>

namespace text_export {

// Base name B (the index path without its four-character extension when its file name has a
// dot) and relative base N (B without its folder).
struct IndexNames {
    std::string base;
    std::string relativeBase;
    std::string clipExtension = ".avi"; // the movie's container for clips (AVISaveExtension)
};
IndexNames indexNames(const std::string& indexPath, const std::string& clipExtension = ".avi");

std::string jpegPath(const IndexNames& names, int scene);      // B%d.jpg
std::string clipPath(const IndexNames& names, int scene);      // B%d.avi (or .mp4 …)
std::string jpegReference(const IndexNames& names, int scene); // N%d.jpg
std::string clipReference(const IndexNames& names, int scene); // N%d.avi (or .mp4 …)

// The text with each byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// A JSON string of the text; bytes that are not UTF-8 become U+FFFD, so it is always valid.
std::string jsonString(std::string_view text);

// Markup-safe forms: text content and attribute values, and a relative file reference.
std::string htmlEscape(std::string_view text);
// A relative reference keeps no folder: '/' is encoded too unless keepSlash (a path).
std::string urlEscape(std::string_view reference, bool keepSlash = false);

// Index pieces, written in this order: head, one entry per scene, tail. The head declares
// UTF-8, and a title that is not UTF-8 has its stray bytes replaced.
std::string htmlIndexHead(const std::string& title);
std::string htmlIndexEntry(const SceneInfo& scene, const IndexNames& names, bool withClips);
std::string htmlIndexTail();
std::string htmlIndex(const std::string& title, const std::vector<SceneInfo>& scenes,
                      const IndexNames& names, bool withClips);

// FILE, SIZE and EDIT LIST lines, then start and end time (-1 for the movie's end) per entry.
std::string editList(const std::string& moviePath, const std::vector<SceneInfo>& entries);

// The message for a file error while creating or writing an index or edit list (errno value).
const char* fileErrorMessage(int error);

} // namespace text_export

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
