#pragma once
// The series table's words as the Qt programs show them.

#include "camera_series.h"

#include <QString>

#include <string_view>

namespace series {

inline QString text(std::string_view word) {
    return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

// "VGA" or "HD", the user's name.
inline QString nameText(Id id) {
    return text(byId(id).name);
}

} // namespace series
