#pragma once
// The outcomes of one upload, said once: the uploader exits with an outcome's status and prints
// its message; the window reads the status back and shows the outcome's result text. Plain
// C++, so that the uploader can read it too.

#include <string>
#include <string_view>

namespace outcome {

// A status that no exit has: the outcome is told otherwise (a signal, a start that failed).
inline constexpr int kNoStatus = -1;

struct Outcome {
    std::string_view name;       // stable, for scripts: the report's "outcome" column
    int exitStatus;              // the uploader's exit status, or kNoStatus
    std::string_view message;    // the uploader's line on standard output; empty: none of its own
    std::string_view resultText; // for a person, in a table's cell and a report
    bool success;
    // The main window's sentence after a job where it is not the result text.
    std::string_view sentence = {};
};

// The package went out and the camera took it; the routine has printed the success lines.
inline constexpr Outcome kUploaded{"uploaded", 0, "", "Package uploaded", true};
// -W: the camera went away and came back; the watch has printed "back after N s". Its status
// is that of kUploaded: the -G line "back N" tells the two apart.
inline constexpr Outcome kBack{
    "back", 0, "", "Back after %s s", true, "The camera is back after %s s"};
// A failed check or no arguments: the checks have printed their lines.
inline constexpr Outcome kUsage{"usage", 2, "", "Missing or wrong parameter", false};
inline constexpr Outcome kConnectFailed{"connect-failed", 255, "\nERROR: Cant connect to Host\n",
                                        "Not reachable or connection lost", false};
inline constexpr Outcome kNoAnswer{"no-answer", 254, "\nERROR: No answer from the camera\n",
                                   "No answer from the camera", false};
inline constexpr Outcome kRefused{"refused-by-camera", 253,
                                  "\nERROR: The camera refused the package\n",
                                  "Refused by the camera", false};
inline constexpr Outcome kFileUnreadable{"package-unreadable", 251, "\nERROR: Cant open file\n",
                                         "Package unreadable", false};
inline constexpr Outcome kFileTooLarge{"package-too-large", 250, "\nERROR: File too large\n",
                                       "Package too large", false};
inline constexpr Outcome kNotRestarted{"not-restarted", 248,
                                       "\nERROR: The camera did not restart\n",
                                       "The camera did not restart", false};
inline constexpr Outcome kNotBack{"not-back", 247, "\nERROR: The camera did not come back\n",
                                  "The camera did not come back", false};
inline constexpr Outcome kUnauthorized{"wrong-password", 246,
                                       "\nERROR: Wrong username or password\n",
                                       "Wrong user name or password", false};
// The window's own: the uploader was not started, or it ended by a signal or with a status
// that no outcome has.
inline constexpr Outcome kNotStarted{"start-failed", kNoStatus, "",
                                     "The uploader could not be started", false};
inline constexpr Outcome kUnexpected{"ended-unexpectedly", kNoStatus, "",
                                     "The uploader ended unexpectedly", false};

inline constexpr const Outcome* kAll[] = {
    &kUploaded,     &kBack,           &kUsage,        &kConnectFailed, &kNoAnswer,
    &kRefused,      &kFileUnreadable, &kFileTooLarge, &kNotRestarted,  &kNotBack,
    &kUnauthorized, &kNotStarted,     &kUnexpected,
};

// A batch's own, for a camera that the uploader never ran for or whose run the window ended:
// none of these is an exit status's outcome, so byExitStatus never names one.
inline constexpr Outcome kNotReachable{"not-reachable", kNoStatus, "", "Not reachable", false};
inline constexpr Outcome kBatchNotStarted{"not-started", kNoStatus, "", "Not started", false};
inline constexpr Outcome kJobRefused{"job-refused", kNoStatus, "", "Refused before sending", false};
inline constexpr Outcome kEndedByClosing{"ended-by-closing", kNoStatus, "",
                                         "Ended by closing the window", false};
// The package file was another or held other bytes after the camera's upload than before it.
inline constexpr Outcome kPackageChanged{"package-changed", kNoStatus, "",
                                         "The package changed while it was sent", false};
// ipcamera-update's second signal: the running uploads are ended at once.
inline constexpr Outcome kEndedBySignal{"ended-by-signal", kNoStatus, "", "Ended by a signal",
                                        false};

// The journal shows the camera came back with this very package before: a success, no byte sent.
inline constexpr Outcome kAlreadyUpdated{"already-updated", kNoStatus, "", "Already updated", true};
// The window ended (a crash, a kill) while the camera was checked, sent or watched.
inline constexpr Outcome kInterrupted{"interrupted", kNoStatus, "",
                                      "Interrupted: the window ended during this camera's update",
                                      false};

inline constexpr const Outcome* kBatchOnly[] = {
    &kNotReachable,   &kBatchNotStarted, &kJobRefused,     &kEndedByClosing,
    &kPackageChanged, &kEndedBySignal,   &kAlreadyUpdated, &kInterrupted};

// The outcome an exit status names: kUploaded for 0; nullptr for a status no outcome has.
constexpr const Outcome* byExitStatus(int status) {
    if (status == kNoStatus)
        return nullptr;
    for (const Outcome* o : kAll) {
        if (o->exitStatus == status)
            return o;
    }
    return nullptr;
}

// The result text with the seconds in place (kBack); the others as they are.
std::string resultText(const Outcome& o, unsigned long long seconds = 0);

// The outcome a stable name names; nullptr for any other word.
const Outcome* byName(std::string_view name);

// The line a person reads after a job: a success's sentence or result text, or "Failed: " and the
// failure's result text with a small first letter ("Failed: wrong user name or password").
std::string resultLine(const Outcome& o, unsigned long long seconds = 0);

} // namespace outcome
