// The look-ups of the series table: each word finds its one series, any other word none.
#include "camera_series.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// One row of the look-up table. The four tested functions share one signature, so find can point
// to any of them and a single loop runs the rows; a null expected means that no series has the
// word.
struct LookUp {
    const char* name;
    const series::CameraSeries* (*find)(std::string_view);
    std::string_view word;
    const series::CameraSeries* expected;
};

TEST(CameraSeries, LookUps) {
    // The rows fix which look-ups ignore letter case: a name does ("hD" finds kHd1) and so does a
    // path's extension ("web.BIN"), while a model word or a bare package type must match exactly.
    const std::vector<LookUp> cases = {
        {"name", series::byName, "VGA", &series::kVga},
        {"name, small letters", series::byName, "vga", &series::kVga},
        {"name, mixed letters", series::byName, "hD", &series::kHd1},
        {"model word is no name", series::byName, "HD1", nullptr},
        {"empty name", series::byName, "", nullptr},
        {"model", series::byModel, "HD1", &series::kHd1},
        {"model VGA", series::byModel, "VGA", &series::kVga},
        {"model in small letters", series::byModel, "hd1", nullptr},
        {"name is no model", series::byModel, "HD", nullptr},
        {"package type", series::byPackageType, "bin", &series::kVga},
        {"package type HD", series::byPackageType, "pkg", &series::kHd1},
        {"package type as the entry holds it only", series::byPackageType, "PKG", nullptr},
        {"other package type", series::byPackageType, "zip", nullptr},
        {"path", series::byPackagePath, "/home/a/web.bin", &series::kVga},
        {"path, capitals", series::byPackagePath, "web.BIN", &series::kVga},
        {"path, mixed", series::byPackagePath, "fw.Pkg", &series::kHd1},
        {"path, last extension counts", series::byPackagePath, "fw.pkg.zip", nullptr},
        {"path, dot in a folder", series::byPackagePath, "/a.bin/firmware", nullptr},
        {"path without extension", series::byPackagePath, "firmware", nullptr},
        {"path ending in a dot", series::byPackagePath, "firmware.", nullptr},
        {"path, extension longer", series::byPackagePath, "web.bins", nullptr},
        {"empty path", series::byPackagePath, "", nullptr},
    };
    for (const LookUp& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are pointers, so the look-up has to return the table's own entry; an equal
        // copy would fail.
        EXPECT_EQ(c.find(c.word), c.expected);
    }
}

TEST(CameraSeries, EverySeriesFoundByEachOfItsWords) {
    // Runs over kAll, so a series added there is checked without a new row.
    for (const series::CameraSeries* s : series::kAll) {
        SCOPED_TRACE(std::string(s->name));
        EXPECT_EQ(&series::byId(s->id), s);
        // byExchange returns a reference to one series: two entries in kAll with the same exchange
        // would fail here.
        EXPECT_EQ(&series::byExchange(s->exchange), s);
        EXPECT_EQ(series::byName(s->name), s);
        EXPECT_EQ(series::byModel(s->model), s);
        EXPECT_EQ(series::byPackageType(s->packageType), s);
        EXPECT_EQ(series::byPackagePath("package." + std::string(s->packageType)), s);
    }
}

} // namespace
