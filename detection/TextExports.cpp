#include "detection/TextExports.h"

#include "detection/Messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so the first pass gets a copy and the second pass the original.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The + 1 lets the terminator land on the string's own null. A negative result from the
    // measuring pass leaves the string empty.
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

namespace text_export {

namespace {
constexpr const char* kEol = "\r\n";

// Only '/' separates folders: a backslash is a character of the name like any other.
std::size_t nameStart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}
} // namespace

IndexNames indexNames(const std::string& indexPath, const std::string& clipExtension) {
    IndexNames names;
    names.clipExtension = clipExtension;
    // An extension is the file name's last dot and one to four characters after it; a dot in a
    // folder name, or the one that starts a hidden file's name, is none. The pictures and clips
    // stay in the index's folder whatever the name.
    const std::size_t start = nameStart(indexPath);
    const std::size_t dot = indexPath.rfind('.');
    const bool extension = dot != std::string::npos && dot > start && indexPath.size() - dot >= 2 &&
                           indexPath.size() - dot <= 5;
    names.base = extension ? indexPath.substr(0, dot) : indexPath;
    names.relativeBase = names.base.substr(start);
    return names;
}

std::string jpegPath(const IndexNames& n, int scene) {
    return n.base + std::to_string(scene) + ".jpg";
}
std::string clipPath(const IndexNames& n, int scene) {
    return n.base + std::to_string(scene) + n.clipExtension;
}
std::string jpegReference(const IndexNames& n, int scene) {
    return n.relativeBase + std::to_string(scene) + ".jpg";
}
std::string clipReference(const IndexNames& n, int scene) {
    return n.relativeBase + std::to_string(scene) + n.clipExtension;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // Sequence length and the range of its second byte: no overlong forms, no surrogates,
        // nothing above U+10FFFF.
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 followed by 80 to 9F would spell a value that fits in two bytes, and ED followed
            // by A0 or more would be a surrogate. F0 narrows the low end likewise, and F4 the high
            // end.
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        }
        // The length is checked before the following bytes are read, so a sequence cut off by the
        // end of the text fails here.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = k == 1 ? s[i + k] >= lo && s[i + k] <= hi : s[i + k] >= 0x80 && s[i + k] <= 0xBF;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips one byte, not the expected length, so a good character right after a bad lead
            // byte survives. A cut-off E2 82 yields two replacements.
            ++i;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char ch : text_export::validUtf8(text)) {
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
        // for control characters below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// Goes over the input once, so the ampersands it adds are not escaped again.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Works on bytes, so a non-ASCII character gets one escape per byte: C3 A9 becomes %C3%A9, and a
// space %20.
std::string urlEscape(std::string_view reference, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : reference) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           (keepSlash && c == '/');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string htmlIndexHead(const std::string& title) {
    const std::string t = htmlEscape(validUtf8(title));
    std::string s;
    // The std::string comes first because two C strings cannot be joined with +.
    s += std::string("<HTML>") + kEol + kEol;
    s += std::string("<HEAD>") + kEol;
    s += std::string("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">") +
         kEol;
    s += "<TITLE>" + t + " Scene Index</TITLE>" + kEol;
    s += "<H1>" + t + " Scene Index</H1><HR>" + kEol;
    s += std::string("</HEAD>") + kEol + kEol;
    s += std::string("<BODY>") + kEol;
    return s;
}

std::string htmlIndexEntry(const SceneInfo& scene, const IndexNames& names, bool withClips) {
    std::string s = strprintf("<H4> Scene %d: Frame %d, Span %d msec.</H4>", scene.scene,
                              scene.frame, scene.time) +
                    kEol;
    // Percent-encoding leaves no space, quote or angle bracket in a reference, which lets the HREF
    // below stand without quotes.
    const std::string jpeg = urlEscape(jpegReference(names, scene.scene));
    if (withClips)
        s += "<A HREF=" + urlEscape(clipReference(names, scene.scene)) + "> <IMG SRC=\"" + jpeg +
             "\"></A>" + kEol;
    else
        s += "<IMG SRC=\"" + jpeg + "\">" + kEol;
    return s;
}

std::string htmlIndexTail() {
    return std::string("</BODY>") + kEol + kEol + "</HTML>" + kEol;
}

std::string htmlIndex(const std::string& title, const std::vector<SceneInfo>& scenes,
                      const IndexNames& names, bool withClips) {
    std::string s = htmlIndexHead(title);
    for (const SceneInfo& scene : scenes)
        s += htmlIndexEntry(scene, names, withClips);
    return s + htmlIndexTail();
}

std::string editList(const std::string& moviePath, const std::vector<SceneInfo>& entries) {
    std::string s = "FILE: " + moviePath + kEol;
    s += strprintf("SIZE: %d", static_cast<int>(entries.size())) + kEol;
    s += std::string("EDIT LIST:") + kEol;
    // For two scenes starting at 0 and 4000 ms, the first line holds 0 and 3999, the second 4000
    // and -1.
    for (const SceneInfo& e : entries)
        s += strprintf("%d\t%d", e.time, e.endTime) + kEol;
    return s;
}

// Several errno values share one message, and a value not listed gets kFileOther, so the result is
// not null for an unexpected error.
const char* fileErrorMessage(int error) {
    using namespace detection_text;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
        return kFileBadPath;
    case EMFILE:
    case ENFILE:
        return kFileTooMany;
    case EACCES:
    case EPERM:
    case EROFS:
        return kFileAccess;
    case ENOSPC:
    case EDQUOT:
        return kFileDiskFull;
    default:
        return kFileOther;
    }
}

} // namespace text_export
