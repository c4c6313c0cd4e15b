#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

#include "batchwindow.h"
#include "jobcheck.h"
#include "searchdialog.h"
#include "uploadercopy.h"
#include "uploadjob.h"
#include "uploadrun.h"

class QCloseEvent;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMouseEvent;
class QPaintEvent;
class QProgressBar;
class QPushButton;

// The one main window of the program.
class IPCamera : public QMainWindow {
    Q_OBJECT

public:
    // Runs the uploader from `copy`, or from a copy of its own that the application removes
    // when it quits; the copy is extracted at the end of the construction if it is not yet.
    explicit IPCamera(UploaderCopy* copy = nullptr);
    ~IPCamera() override;

    // The copy this window starts; another window may start it too.
    UploaderCopy* uploader() const { return uploaderCopy; }

    // Asks for the package file: parent, caption, start folder and filters, as
    // QFileDialog::getOpenFileName takes them; the chosen path, or empty when cancelled.
    using PackageChooser = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& folder, const QString& filters)>;
    void setPackageChooser(PackageChooser chooser);

    // "Update selected ..." of every search dialog, with the cameras chosen there; not a
    // signal of the window itself, whose methods are its described slots alone.
    BatchRequests* batchRequests() const { return batchRequests_; }

    // At the program's start: a batch that did not finish is offered again, with "Resume",
    // "Later" and "Discard". Not a slot, for the same reason.
    void offerUnfinishedBatch();

    // German slot names and their order kept as cameras' users know it; pinned by test
    // MainWindowTest::slotList.
public slots:
    void Ausfuehren();
    void getKVWebUITool();
    void linkeObereEcke(int radius);
    void linkeUntereEcke(int radius);
    void rechteObereEcke(int radius);
    void rechteUntereEcke(int radius);
    void allCorners(int radius);
    void textChanged(const QString& text);
    void readyReadStandardError();
    void readyReadStandardOutput();
    void stateChanged(QProcess::ProcessState newState);
    // Opens a search dialog and starts its search, which runs on the event loop; while one
    // runs, only brings its dialog forward.
    void FindIPCamera();
    void okPushButton();
    // Each starts one exchange and returns at once: -1 when the socket could not be made, set
    // up or bound (nothing was sent), 0 once the request is sent. The answers are appended to
    // the latest search list later, as they arrive, until a wait period passes without one;
    // closing that list's dialog ends the exchange. The dialog's own search does not go
    // through these slots.
    int sendBroadcast(const char* ipAddress, uint port, const char* data, ulong length,
                      uint timeout);
    int sendMulticast(const char* ipAddress, uint port, const char* data, ulong length,
                      uint timeout);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // An open batch window is closed first, with its question while cameras run.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgets();
    void wireUploadRun();
    void closeRun();
    void restoreRememberedFields();
    jobcheck::JobInput jobFromFields() const;
    void lockFields(bool running);
    void runStarted();
    void runEnded();
    void appendOutput(const QStringList& lines);
    void relayErrorText(const QByteArray& bytes);
    void showPercent(int percent);
    void showBusy(const QString& text);
    void runFailedToStart(const QString& reason);
    void showResult(const UploadOutcome& outcome);
    void clearResult();
    void openSearchDialog();
    void takeSearchEntry(const QString& address, const QString& fileType);
    void openBatch(const QList<discovery::FoundCamera>& cameras);
    BatchWindow* newBatchWindow(const QList<BatchCamera>& cameras);

    QPushButton* startButton = nullptr;
    QLineEdit* ipAddressEdit = nullptr;
    QLineEdit* portEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* packageFileEdit = nullptr;
    QListWidget* outputList = nullptr;
    QPushButton* packageButton = nullptr;
    QLineEdit* fileTypeEdit = nullptr;
    // Owns the process object "uploaderProcess" and reads its output.
    UploadRun* uploadRun = nullptr;
    // The open search dialog; it deletes itself when it closes.
    QPointer<SearchDialog> searchDialog;
    BatchRequests* batchRequests_ = new BatchRequests(this);
    // The open batch window; it deletes itself when it closes.
    QPointer<BatchWindow> batchWindow;
    QPoint dragPosition;
    QPointer<UploaderCopy> uploaderCopy;
    // The folder of the last package a job started with; the package dialog opens there.
    QString packageFolder;
    // The package type the last chosen file set, while no search has set another.
    QString typeFromPackage;
    PackageChooser packageChooser;
    // Left of "Start"; shown only while an uploader reports its progress.
    QProgressBar* progressBar = nullptr;
    // In the bar's place once a job has ended, until the next "Start" or another camera.
    QLabel* resultLabel = nullptr;
};
