#pragma once
// The two camera series, said once. The window, the search and the uploader each call a series
// by another name (the uploader's model word, the search entry's file type, the search
// exchange); this table pairs them. Plain C++, so that the uploader can read it too.

#include <string_view>

namespace series {

enum class Exchange { Broadcast, Multicast };

struct CameraSeries {
    std::string_view model;       // the uploader's -m word
    std::string_view packageType; // the search entry's FileType, the package's file suffix
    std::string_view fileFilter;  // the package dialog's filter
    Exchange exchange;            // which search finds this series
};

// VGA: WebUI packages, found by the broadcast, sent by winbondWebUpd.
inline constexpr CameraSeries kVga{"VGA", "bin", "bin(*.bin)", Exchange::Broadcast};
// HD1: firmware packages, found by the multicast, sent by hisiliconFwUpd.
inline constexpr CameraSeries kHd1{"HD1", "pkg", "pkg(*.pkg)", Exchange::Multicast};

inline constexpr const CameraSeries* kAll[] = {&kVga, &kHd1};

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

} // namespace series
