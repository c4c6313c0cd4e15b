#pragma once
// The two camera series, said once. The window, the search, the batch and the uploader each
// call a series by another name (the user's name, the uploader's model word, the search entry's
// file type, the search's name in the window's texts); this table pairs them. Plain C++, so that
// the uploader can read it too. A series travels through the program as a `const
// CameraSeries*` (or its `Id`); its words are made at the edge from these fields.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace series {

enum class Exchange { Broadcast, Multicast };

enum class Id { Vga, Hd };

struct CameraSeries {
    Id id;
    std::string_view name;        // the user's word: "VGA", "HD" (tables, reports, options)
    std::string_view model;       // the uploader's -m word
    std::string_view packageType; // the search entry's FileType, the package's file suffix
    std::string_view fileFilter;  // the package dialog's filter
    std::string_view searchName;  // the search's name in the window's texts: "HD1 search: ..."
    Exchange exchange;            // which search finds this series
    // The uploader's wait for the camera's answer, from when it has taken the whole request.
    std::chrono::milliseconds answerWait;
};

// VGA: WebUI packages, found by the broadcast, sent by winbondWebUpd.
inline constexpr CameraSeries kVga{Id::Vga,
                                   "VGA",
                                   "VGA",
                                   "bin",
                                   "bin(*.bin)",
                                   "VGA",
                                   Exchange::Broadcast,
                                   std::chrono::seconds(60)};
// HD1: firmware packages, found by the multicast, sent by hisiliconFwUpd.
inline constexpr CameraSeries kHd1{
    Id::Hd, "HD", "HD1", "pkg", "pkg(*.pkg)", "HD1", Exchange::Multicast, std::chrono::seconds(10)};

inline constexpr const CameraSeries* kAll[] = {&kVga, &kHd1};

constexpr const CameraSeries& byId(Id id) {
    return id == Id::Vga ? kVga : kHd1;
}

// nullptr for a package type no series has.
constexpr const CameraSeries* byPackageType(std::string_view packageType) {
    for (const CameraSeries* s : kAll) {
        if (s->packageType == packageType) {
            return s;
        }
    }
    return nullptr;
}

// nullptr for a model word no series has.
constexpr const CameraSeries* byModel(std::string_view model) {
    for (const CameraSeries* s : kAll) {
        if (s->model == model) {
            return s;
        }
    }
    return nullptr;
}

constexpr const CameraSeries& byExchange(Exchange exchange) {
    return exchange == Exchange::Broadcast ? kVga : kHd1;
}

namespace detail {
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}
} // namespace detail

// The user's name in any letter case ("vga", "HD"); nullptr for any other word.
constexpr const CameraSeries* byName(std::string_view name) {
    for (const CameraSeries* s : kAll) {
        if (detail::equalNoCase(s->name, name)) {
            return s;
        }
    }
    return nullptr;
}

// The series whose package kind a file name's extension is, in any letter case ("web.BIN" is
// VGA's); nullptr for any other file name.
constexpr const CameraSeries* byPackagePath(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return nullptr;
    }
    const std::string_view extension = path.substr(dot + 1);
    for (const CameraSeries* s : kAll) {
        if (detail::equalNoCase(s->packageType, extension)) {
            return s;
        }
    }
    return nullptr;
}

// Each series has its own id, exchange and package kind, so each look-up finds one series.
static_assert(&byId(Id::Vga) == &kVga && &byId(Id::Hd) == &kHd1);
static_assert(&byExchange(kVga.exchange) == &kVga && &byExchange(kHd1.exchange) == &kHd1);
static_assert(kVga.packageType != kHd1.packageType && kVga.model != kHd1.model);

} // namespace series
