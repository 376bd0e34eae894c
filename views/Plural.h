// Counts in the texts the application composes itself: "1 scene", "2 scenes".
#pragma once

#include <QString>

inline QString countText(long long n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}
