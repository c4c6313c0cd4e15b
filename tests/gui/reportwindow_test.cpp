// "Save report ..." in the batch window: the dialog opens in the user's documents folder, a
// chosen link is refused with a box that says so, a failed write leaves the old report and says
// why. The batch is stopped before any camera starts, so nothing is contacted.
#include "application.h"
#include "batchreport.h"
#include "batchwindow.h"
#include "guitestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

template <typename Widget> Widget* child(QWidget& window, const char* name) {
    return window.findChild<Widget*>(QLatin1String(name));
}

// Answers the next file dialog with `path` and keeps the folder and name it offered.
class DialogAnswer : public QObject {
public:
    explicit DialogAnswer(QString path, std::function<void()> before = {})
        : path(std::move(path)), before(std::move(before)) {
        QTimer::singleShot(0, this, [this] { poll(); });
    }
    QString offeredFolder;
    QStringList offeredFiles;
    bool answered = false;

private:
    void poll() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog && ++polls < 500) {
            QTimer::singleShot(10, this, [this] { poll(); });
            return;
        }
        if (dialog) {
            offeredFolder = dialog->directory().absolutePath();
            offeredFiles = dialog->selectedFiles();
            dialog->selectFile(path);
            // After the dialog's own look at the path, as another user's link would come.
            if (before) {
                before();
            }
            answered = true;
            // The overwrite question is the dialog's own; what follows it is tested here.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    }
    QString path;
    std::function<void()> before;
    int polls = 0;
};

// Limits the size of the files this process writes while it lives: a write beyond it fails with
// EFBIG, as on a full disk, instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous {};
    void (*oldHandler)(int) = nullptr;
};

} // namespace

class ReportWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savedInDocuments();
    void linkRefused_data();
    void linkRefused();
    void writeFailureKeepsOldReport();

private:
    // A window whose one camera was stopped before its start: a row with a result to report.
    void stoppedBatch();

    QTemporaryDir work;
    QString documents;
    QString package;
    std::unique_ptr<VariableOverride> home;
    std::unique_ptr<VariableOverride> config;
    std::unique_ptr<BatchWindow> window;
};

void ReportWindowTest::initTestCase() {
    prepareApplication();
    QVERIFY(work.isValid());
    documents = work.filePath(QStringLiteral("home/Documents"));
    QVERIFY(QDir().mkpath(documents));
    package = work.filePath(QStringLiteral("webui.bin"));
    QVERIFY(writeFile(package, QByteArray(1000, 'w')));
    home = std::make_unique<VariableOverride>("HOME", QFile::encodeName(work.filePath("home")));
    config = std::make_unique<VariableOverride>("XDG_CONFIG_HOME",
                                                QFile::encodeName(work.filePath("config")));
}

void ReportWindowTest::init() {
    stoppedBatch();
}

void ReportWindowTest::cleanup() {
    window.reset();
}

void ReportWindowTest::stoppedBatch() {
    window = std::make_unique<BatchWindow>(
        QList<BatchCamera>{{QStringLiteral("127.0.0.1"), series::Id::Vga, QString(), {}}},
        BatchAccount{QStringLiteral("1"), QStringLiteral("admin"), QString()}, QString(),
        UploadRun::StartCheck());
    window->show();
    child<QLineEdit>(*window, "webuiPackageEdit")->setText(package);
    child<QPushButton>(*window, "startButton")->click();
    QVERIFY(child<QPushButton>(*window, "stopButton")->isEnabled());
    child<QPushButton>(*window, "stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(*window, "reportButton")->isEnabled(), 30000);
}

void ReportWindowTest::savedInDocuments() {
    const QString path = QDir(documents).filePath(QStringLiteral("site.csv"));
    DialogAnswer answer(path);
    ModalCloser boxes;
    child<QPushButton>(*window, "reportButton")->click();
    QVERIFY(answer.answered);
    QCOMPARE(answer.offeredFolder, documents);
    QCOMPARE(answer.offeredFiles, QStringList{QDir(documents).filePath("report.csv")});
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(readFile(path), reportCsv(window->batchRun().reportRows()));
}

void ReportWindowTest::linkRefused_data() {
    QTest::addColumn<bool>("plantedAfter");
    QTest::newRow("dangling link chosen") << false;
    QTest::newRow("link planted after the dialog looked") << true;
}

void ReportWindowTest::linkRefused() {
    QFETCH(bool, plantedAfter);
    const QString path = QDir(documents).filePath(QStringLiteral("linked.csv"));
    const QString target = work.filePath(QStringLiteral("victim.desktop"));
    QFile::remove(path);
    const auto plant = [&] { QVERIFY(QFile::link(target, path)); };
    if (!plantedAfter) {
        plant();
    }
    DialogAnswer answer(path, plantedAfter ? std::function<void()>(plant) : nullptr);
    ModalCloser boxes;
    child<QPushButton>(*window, "reportButton")->click();
    QVERIFY(answer.answered);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("symbolic link")),
             qPrintable(boxes.texts.first()));
    QVERIFY(boxes.texts.first().contains(path));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo(path).isSymLink());
}

void ReportWindowTest::writeFailureKeepsOldReport() {
    const QString path = QDir(documents).filePath(QStringLiteral("kept.csv"));
    QVERIFY(writeFile(path, "old report\r\n"));
    DialogAnswer answer(path);
    ModalCloser boxes;
    {
        // No room for one byte: every write into a new file fails.
        const FileSizeLimit limit(0);
        child<QPushButton>(*window, "reportButton")->click();
    }
    QVERIFY(answer.answered);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(qt_error_string(EFBIG)), qPrintable(boxes.texts.first()));
    QCOMPARE(readFile(path), QByteArray("old report\r\n"));
    QCOMPARE(QDir(documents).entryList(QDir::Files | QDir::Hidden).filter(".tmp"), QStringList());
}

QTEST_MAIN(ReportWindowTest)
#include "reportwindow_test.moc"
