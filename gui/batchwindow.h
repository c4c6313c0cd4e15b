#pragma once

#include "batchqueue.h"
#include "batchrecord.h"
#include "batchrun.h"
#include "uploadrun.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class PackageHasher;
class UploaderCopy;
struct PackageHash;

// The account fields the batch window starts from, taken from the main window.
struct BatchAccount {
    QString port;
    QString user;
    QString password;
};

// "Update several cameras": the cameras of one series, their states, and the fields of their
// uploads. The window only draws its BatchRun; every decision is the queue's.
class BatchWindow : public QWidget {
    Q_OBJECT

public:
    // `program` is the uploader to run, `check` is asked before every start of it.
    BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account,
                const QString& program, UploadRun::StartCheck check, QWidget* parent = nullptr);
    // Runs the uploader from `copy`, the main window's, asked for every run.
    BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account, UploaderCopy* copy,
                QWidget* parent = nullptr);
    ~BatchWindow() override;

    // The window's series; none before its first camera.
    std::optional<series::Id> series() const { return seriesOfBatch; }

    // Lists a camera of the window's series that is not listed yet; false when it is listed or
    // of the other series.
    bool addCamera(const BatchCamera& camera);
    BatchRun& batchRun() { return *run; }

    // Records the batch in `folder` as it goes, so that a window that ends mid-batch can offer
    // it again at its next start.
    void recordIn(const QString& folder);
    // Shows a recorded batch as it was; the package field stays empty until the package is
    // found to hold the recorded bytes.
    void resume(const BatchRecord& record);

    // The question before closing while cameras run; empty when none runs.
    static QString closeQuestion(int running);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgets();
    void setUpKeyboard();
    BatchSettings settingsFromFields() const;
    void startPressed();
    void retryPressed();
    void choosePackage();
    void saveReportPressed();
    void drawRow(int row);
    void insertRow(int row);
    void drawControls();
    void showOutput();
    void appendOutput(int row, const QStringList& items);
    void tick();
    void resumedPackageHashed(const PackageHash& result);

    BatchRun* run = nullptr;
    std::optional<series::Id> seriesOfBatch;
    QTableWidget* table = nullptr;
    QLabel* summaryLabel = nullptr;
    QListWidget* outputList = nullptr;
    QLineEdit* portEdit = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* packageEdit = nullptr;
    QPushButton* chooseButton = nullptr;
    QSpinBox* atOnceBox = nullptr;
    QCheckBox* oneFirstBox = nullptr;
    QCheckBox* forceBox = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* reportButton = nullptr;
    QPushButton* closeButton = nullptr;
    BatchRecorder* recorder = nullptr;
    // The package a resumed batch was sent, while its bytes are compared.
    PackageHasher* resumeHasher = nullptr;
    RecordedPackage resumedPackage;
    // Why the package field is empty again after a resume; empty otherwise.
    QString packageNote;
    // Moves the "Time" cells of running cameras on, once a second.
    QTimer clock;
};
