// The -G channel's grammar, both ends: what the uploader formats, the window's parser reads back.
#include "progress.h"
#include "progress_channel.h"
#include "watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using progress_channel::Line;

// One line in both its forms, parsed and as text. The text carries no line feed, as the parser
// takes the line without it.
struct RoundTrip {
    const char* name;
    Line line;
    std::string text;
};

// Two tests walk this table, so a new kind of line added here gets both its round trip and its
// cuts checked. The 64-bit rows hold the largest counts that still parse, 20 digits each.
const std::vector<RoundTrip> kEveryKind = {
    {"progress at the start", progress_channel::progressLine(0, 150000), "progress 0 150000"},
    {"progress part-way", progress_channel::progressLine(65536, 150000), "progress 65536 150000"},
    {"progress of an empty package", progress_channel::progressLine(0, 0), "progress 0 0"},
    {"progress at 64 bits", progress_channel::progressLine(UINT64_MAX, UINT64_MAX),
     "progress 18446744073709551615 18446744073709551615"},
    {"waiting", {Line::Kind::Waiting}, "waiting"},
    {"watching", {Line::Kind::Watching}, "watching"},
    {"restarting", {Line::Kind::Restarting}, "restarting"},
    {"back", progress_channel::backLine(11), "back 11"},
    {"back at once", progress_channel::backLine(0), "back 0"},
    {"back at 64 bits", progress_channel::backLine(UINT64_MAX), "back 18446744073709551615"},
};

TEST(ProgressChannel, EveryKindRoundTrips) {
    for (const RoundTrip& row : kEveryKind) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(progress_channel::format(row.line), row.text);
        const std::optional<Line> parsed = progress_channel::parse(row.text);
        // Stops the test here on a failed parse, because the next check dereferences the optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, row.line);
        EXPECT_TRUE(progress_channel::mayBecomeLine(row.text));
    }
}

// The uploader's own writers say what the parser reads back.
TEST(ProgressChannel, UploaderLinesParseBack) {
    // Declared before the writer, whose callback appends to it by reference.
    std::vector<std::string> written;
    // The callback ignores its second argument, and the clock stands still, so no line here
    // depends on time passing.
    ProgressLines lines([&](const std::string& line, bool) { written.push_back(line); },
                        [] { return ProgressLines::Clock::time_point{}; });
    lines.start(150000);
    // This one step reaches the total, 150000 of 150000, and its line is expected although the
    // clock has not moved.
    lines.add(150000);
    lines.waiting();
    // The back line comes from the watch code and not from the writer, so it is appended by hand
    // in the place where it would follow.
    written.push_back(watch::backLine(11));
    const std::vector<Line> expected = {progress_channel::progressLine(0, 150000),
                                        progress_channel::progressLine(150000, 150000),
                                        {Line::Kind::Waiting},
                                        progress_channel::backLine(11)};
    // The loop indexes the expected lines by the number written, so a surplus line must end the
    // test before it reads past them.
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]);
        // An empty optional equals no line, so a failed parse shows up here without a check of its
        // own.
        EXPECT_EQ(progress_channel::parse(written[i]), expected[i]);
    }
}

// A line cut anywhere may still become one: the window holds such a piece for the next read.
TEST(ProgressChannel, EveryCutOfALineMayBecomeOne) {
    for (const RoundTrip& row : kEveryKind) {
        // Both ends count: cut 0 is the empty piece, the last cut the whole text. A cut can also
        // be a valid line already: "back 11" cut at 6 gives "back 1", so only the line feed tells
        // that a count is complete.
        for (std::size_t cut = 0; cut <= row.text.size(); ++cut) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(cut));
            EXPECT_TRUE(progress_channel::mayBecomeLine(row.text.substr(0, cut)));
        }
    }
}

TEST(ProgressChannel, OtherTextIsNoLine) {
    struct Row {
        const char* text;
        bool mayBecome; // as a piece without its line feed
    };
    // No row parses, but some are beginnings: "progress 1" still lacks its second count, while
    // "waiting " can't be mended by anything that follows. The 21-digit counts are one digit
    // longer than the largest 64-bit number, so they are refused even as pieces.
    const Row rows[] = {
        {"Waiting", false},
        {"waiting ", false},
        {"waiting\r", false},
        {" waiting", false},
        {"progress", true},
        {"progress ", true},
        {"progress 1", true},
        {"progress 1 ", true},
        {"progress  1 2", false},
        {"progress 1 2 ", false},
        {"progress 1 2 3", false},
        {"progress -1 2", false},
        {"progress 1x 2", false},
        {"progress 1 2x", false},
        {"progress 1\t2", false},
        {"progress 123456789012345678901 2", false},
        {"back", true},
        {"back ", true},
        {"back -1", false},
        {"back 1 2", false},
        {"back 123456789012345678901", false},
        {"backs 1", false},
        {"restarting!", false},
        {"ERROR: something", false},
        {"p\xC3\xBC", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_FALSE(progress_channel::parse(row.text).has_value());
        EXPECT_EQ(progress_channel::mayBecomeLine(row.text), row.mayBecome);
    }
    // Twenty digits have the form of a count, but past 64 bits they are no number: held as a
    // piece, refused as a line.
    const std::string tooLarge = "back 18446744073709551616";
    EXPECT_TRUE(progress_channel::mayBecomeLine(tooLarge));
    EXPECT_FALSE(progress_channel::parse(tooLarge).has_value());
    EXPECT_FALSE(progress_channel::parse("progress 1 18446744073709551616").has_value());
    // Leading zeros are accepted and the counts stay decimal: 010 is ten, not octal eight.
    EXPECT_EQ(progress_channel::parse("progress 007 010"), progress_channel::progressLine(7, 10));
    // Length 8 keeps the zero byte after the seven letters; without it the text would be a valid
    // line.
    EXPECT_FALSE(progress_channel::parse(std::string("waiting\0", 8)).has_value());
}

} // namespace
