#pragma once

#include "batchqueue.h"
#include "batchrun.h"
#include "uploadrun.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

class DesktopNotifier;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class UploaderCopy;

// The account fields the batch window starts from, taken from the main window.
struct BatchAccount {
    QString port;
    QString user;
    QString password;
};

// "Update several cameras": cameras of both series, their states, and the fields of their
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

    // Lists a camera that is not listed yet (queued at once while the batch runs); false when
    // it is listed.
    bool addCamera(const BatchCamera& camera);
    // Lists those not listed yet and says in the status line how many it added.
    void addCameras(const QList<BatchCamera>& cameras);
    BatchRun& batchRun() { return *run; }

    // Where "Wait for the restart" is remembered between batches; nowhere when empty.
    void setRememberedFile(const QString& file);

    // Writes the report to `path`; once it is written, its results count as saved.
    ReportSave saveReportTo(const QString& path);

    // The question before closing while cameras run; empty when none runs.
    static QString closeQuestion(int running);
    // The question before closing with results not in a saved report; empty for none.
    static QString unsavedQuestion(int unsaved);
    // The status line's word on cameras handed to an open batch: "2 added, 1 listed already".
    static QString addedText(int added, int listedAlready);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgets();
    void setUpKeyboard();
    BatchSettings settingsFromFields() const;
    void startPressed();
    void retryPressed();
    void choosePackage(series::Id id);
    // True once the report is saved.
    bool saveReportPressed();
    void drawRow(int row);
    void insertRow(int row);
    void removeRow(int row);
    void redrawAll();
    void sortClicked(int column);
    void removeCurrent();
    void showRowMenu(int row, const QPoint& globalPosition);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void drawControls();
    // The label beside "At once", once the first camera came back.
    void drawSuggestion();
    void batchEnded();
    void showOutput();
    void appendOutput(int row, const QStringList& items);
    void tick();

    BatchRun* run = nullptr;
    QTableWidget* table = nullptr;
    QLabel* summaryLabel = nullptr;
    QListWidget* outputList = nullptr;
    QLineEdit* portEdit = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* webuiEdit = nullptr;
    QPushButton* chooseWebuiButton = nullptr;
    QLineEdit* firmwareEdit = nullptr;
    QPushButton* chooseFirmwareButton = nullptr;
    QSpinBox* atOnceBox = nullptr;
    QSpinBox* watchBox = nullptr;
    QLabel* suggestedLabel = nullptr;
    QCheckBox* oneFirstBox = nullptr;
    QCheckBox* forceBox = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* reportButton = nullptr;
    QPushButton* closeButton = nullptr;
    // Moves the "Time" cells of running cameras on, once a second.
    QTimer clock;
    // The status line's word on the last cameras added; gone at the next start.
    QString addedNote;
    QString rememberedFile;
    DesktopNotifier* notifier = nullptr;
    bool wasBusy = false;
    int sortColumn = -1;
    bool sortDescending = false;
    // The results as the last saved report holds them.
    QList<ResultMark> savedResults;
};
