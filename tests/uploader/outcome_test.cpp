// The outcome table that the uploader exits through and the window reads back.
#include "outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Row {
    const outcome::Outcome* outcome;
    int status;
    std::string message;
    std::string resultLine; // with 11 seconds where the text takes them
};

// Every outcome, as the uploader's users and the window's know it.
const Row kRows[] = {
    {&outcome::kUploaded, 0, "", "Package uploaded"},
    {&outcome::kBack, 0, "", "The camera is back after 11 s"},
    {&outcome::kUsage, 2, "", "Failed: missing or wrong parameter"},
    {&outcome::kConnectFailed, 255, "\nERROR: Cant connect to Host\n",
     "Failed: not reachable or connection lost"},
    {&outcome::kNoAnswer, 254, "\nERROR: No answer from the camera\n",
     "Failed: no answer from the camera"},
    {&outcome::kRefused, 253, "\nERROR: The camera refused the package\n",
     "Failed: refused by the camera"},
    {&outcome::kFileUnreadable, 251, "\nERROR: Cant open file\n", "Failed: package unreadable"},
    {&outcome::kFileTooLarge, 250, "\nERROR: File too large\n", "Failed: package too large"},
    {&outcome::kNotRestarted, 248, "\nERROR: The camera did not restart\n",
     "Failed: the camera did not restart"},
    {&outcome::kNotBack, 247, "\nERROR: The camera did not come back\n",
     "Failed: the camera did not come back"},
    {&outcome::kUnauthorized, 246, "\nERROR: Wrong username or password\n",
     "Failed: wrong user name or password"},
    {&outcome::kNotStarted, outcome::kNoStatus, "", "Failed: the uploader could not be started"},
    {&outcome::kUnexpected, outcome::kNoStatus, "", "Failed: the uploader ended unexpectedly"},
};

TEST(OutcomeTable, EveryOutcomeWithStatusMessageAndResult) {
    ASSERT_EQ(std::size(outcome::kAll), std::size(kRows));
    std::set<int> statuses;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        const outcome::Outcome& o = *row.outcome;
        SCOPED_TRACE(std::string(o.name));
        EXPECT_EQ(outcome::kAll[i], row.outcome);
        EXPECT_EQ(o.exitStatus, row.status);
        EXPECT_EQ(o.message, row.message);
        EXPECT_EQ(outcome::resultLine(o, 11), row.resultLine);
        EXPECT_FALSE(o.resultText.empty());
        EXPECT_EQ(o.success, o.exitStatus == 0);
        // A failure that the uploader reports says so in its message, and only there.
        if (!o.message.empty()) {
            EXPECT_EQ(o.message.substr(0, 8), "\nERROR: ");
        }
        // Each status names one outcome; the two successes share 0, which -G's "back N" tells
        // apart.
        if (o.exitStatus != outcome::kNoStatus && &o != &outcome::kBack) {
            EXPECT_TRUE(statuses.insert(o.exitStatus).second) << o.exitStatus;
        }
    }
}

TEST(OutcomeTable, LookupFromExitStatus) {
    for (const outcome::Outcome* o : outcome::kAll) {
        SCOPED_TRACE(std::string(o->name));
        if (o->exitStatus == outcome::kNoStatus || o == &outcome::kBack)
            continue;
        EXPECT_EQ(outcome::byExitStatus(o->exitStatus), o);
    }
    EXPECT_EQ(outcome::byExitStatus(0), &outcome::kUploaded);
    // What no outcome has: a signal's number, another program's status, no status.
    for (int status : {1, 9, 11, 15, 137, 245, 249, 252, 256, outcome::kNoStatus})
        EXPECT_EQ(outcome::byExitStatus(status), nullptr) << status;
}

TEST(OutcomeTable, ResultTexts) {
    EXPECT_EQ(outcome::resultText(outcome::kBack, 0), "Back after 0 s");
    EXPECT_EQ(outcome::resultText(outcome::kBack, 600), "Back after 600 s");
    EXPECT_EQ(outcome::resultLine(outcome::kBack, 600), "The camera is back after 600 s");
    EXPECT_EQ(outcome::resultText(outcome::kUnauthorized, 5), "Wrong user name or password");
    EXPECT_EQ(outcome::resultLine(outcome::kUploaded, 5), "Package uploaded");
}

// The batch's own words: shown as they are, never named by an exit status.
TEST(OutcomeTable, BatchWords) {
    EXPECT_EQ(outcome::resultText(outcome::kNotReachable), "Not reachable");
    EXPECT_EQ(outcome::resultText(outcome::kBatchNotStarted), "Not started");
    EXPECT_EQ(outcome::resultText(outcome::kAlreadyUpdated), "Already updated");
    for (const outcome::Outcome* o : outcome::kBatchOnly) {
        SCOPED_TRACE(std::string(o->name));
        // The one success of a camera that was sent nothing.
        EXPECT_EQ(o->success, o == &outcome::kAlreadyUpdated);
        EXPECT_TRUE(o->message.empty());
        EXPECT_EQ(o->exitStatus, outcome::kNoStatus);
        for (const outcome::Outcome* other : outcome::kAll) {
            EXPECT_NE(o->resultText, other->resultText);
        }
    }
}

// The names are for scripts: stable, one word of small letters and dashes, each once.
TEST(OutcomeTable, StableNames) {
    std::set<std::string_view> names;
    const auto checkName = [&names](const outcome::Outcome* o) {
        SCOPED_TRACE(std::string(o->name));
        EXPECT_TRUE(names.insert(o->name).second);
        EXPECT_EQ(o->name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
        EXPECT_EQ(outcome::byName(o->name), o);
    };
    for (const outcome::Outcome* o : outcome::kAll)
        checkName(o);
    for (const outcome::Outcome* o : outcome::kBatchOnly)
        checkName(o);
    EXPECT_EQ(outcome::byName("back"), &outcome::kBack);
    EXPECT_EQ(outcome::byName("wrong-password"), &outcome::kUnauthorized);
    EXPECT_EQ(outcome::byName("not-reachable"), &outcome::kNotReachable);
    EXPECT_EQ(outcome::byName("not-started"), &outcome::kBatchNotStarted);
    EXPECT_EQ(outcome::byName("already-updated"), &outcome::kAlreadyUpdated);
    EXPECT_EQ(outcome::byName("Back"), nullptr);
}

} // namespace
