#pragma once

#include "uploaderfile.h"
#include "uploadrun.h"

#include <QObject>
#include <QString>
#include <functional>

// The window's extracted copy of the uploader, from its extraction to its removal. Every run
// that starts the uploader asks this object for the path and checks the copy before the start;
// the copy outlives the windows that use it and goes when the application quits.
class UploaderCopy : public QObject {
    Q_OBJECT

public:
    explicit UploaderCopy(QObject* parent = nullptr);
    // A copy still there (the event loop never ran, as in a test) goes without a word: a box
    // must not open from a destructor.
    ~UploaderCopy() override;

    // Where the copy's notices go; by default only their debug line. The window adds its boxes.
    using NoticeHandler = std::function<void(const UploaderNotice&)>;
    void setNoticeHandler(NoticeHandler handler) { noticeHandler = std::move(handler); }

    // Makes the copy, once; hands each notice to the handler.
    void extract();

    // The program to start; empty when no private directory could be made.
    QString path() const { return copy.path; }
    // The private directory, or the folder it was to be made in.
    QString directory() const { return copy.directory; }

    // Why path must not be started now: empty while it is still the file the extraction
    // wrote. Another program in the copy's place would get the password.
    QString startProblem(const QString& program) const;

    // Lets `run` start path() only while it is the file the extraction wrote, and stops the run
    // before the copy goes. A window that must hear nothing more from its run disconnects it on
    // aboutToRemove, connected before this call.
    void guard(UploadRun* run);

    // Tells the runs to stop (aboutToRemove), then deletes the copy and its directory and
    // reports it; once. Called on QCoreApplication::aboutToQuit.
    void remove();

signals:
    // Before the file goes: every run of this copy stops now.
    void aboutToRemove();

private:
    void report(const UploaderNotice& notice) const;

    NoticeHandler noticeHandler;
    ExtractedUploader copy;
    bool extracted = false;
    bool removed = false;
};

// Writes the debug line of a notice, its controls escaped; the text it wrote.
QString writeNoticeLine(const UploaderNotice& notice);
