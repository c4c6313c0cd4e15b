#include "ipcamera.h"
#include "noticebox.h"

#include "accessibility.h"
#include "application.h"
#include "debuglog.h"
#include "jobcheck.h"
#include "packagechoice.h"
#include "rememberedfields.h"
#include "uploadresult.h"
#include "windowshape.h"

#include <QAccessible>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <QtGlobal>

namespace {

// Widgets sit at fixed pixel positions; there is no layout.
template <typename Widget>
Widget* place(QWidget* parent, const char* name, int x, int y, int width, int height) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, width, height);
    widget->show();
    return widget;
}

QLabel* placeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                   int height) {
    auto* label = place<QLabel>(parent, name, x, y, width, height);
    label->setText(text);
    return label;
}

QFont fontOfSize(const QString& family, int points) {
    return QFont(family, points, QFont::Normal, false);
}

// A busy bar shows no text of its own in Qt; this one shows its format then.
class UploadProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    QString text() const override {
        return minimum() == 0 && maximum() == 0 ? format() : QProgressBar::text();
    }
};

const char* const kWaitingText = "Waiting for the camera's answer ...";
const char* const kWatchingText = "Waiting for the camera to restart ...";
const char* const kRestartingText = "The camera is restarting ...";

} // namespace

IPCamera::IPCamera(UploaderCopy* copy)
    : QMainWindow(nullptr),
      uploaderCopy(copy ? copy : new UploaderCopy(QCoreApplication::instance())) {
    debugEmptyLine();
    tarnwickLine({"Version:", QCoreApplication::applicationVersion()});
    tarnwickLine({"Qt Version:", qVersion()});

    const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
    const QPoint origin = windowOrigin(screenSize);
    setGeometry(origin.x(), origin.y(), 540, 435);
    setWindowFlags(Qt::FramelessWindowHint);
    if (compositorPlacesWindows(QGuiApplication::platformName())) {
        // A tiling compositor floats a window of fixed size instead of stretching it.
        setFixedSize(540, 435);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    allCorners(40);

    buildWidgets();
    restoreRememberedFields();
    wireUploadRun();

    debugEmptyLine();
    uploaderCopy->setNoticeHandler(reportNotice);
    uploaderCopy->extract();
    setUpAccessibility(*this);
}

void IPCamera::buildWidgets() {
    const QString family = QFont().family();
    setFont(fontOfSize(family, 12));

    const QIcon closeIcon(QStringLiteral(":/pictures/x_button_blue.png"));
    auto* closeButton = place<QPushButton>(this, "closeButton", 505, 5, 20, 20);
    closeButton->setIcon(closeIcon);
    closeButton->setIconSize(QSize(13, 13));

    auto* logoLabel = place<QLabel>(this, "logoLabel", 30, 20, 129, 30);
    logoLabel->setAlignment(Qt::AlignCenter);
    logoLabel->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/pictures/KORVEL.png"))));
    logoLabel->setScaledContents(true);

    auto* titleLabel = placeLabel(this, "titleLabel",
                                  QStringLiteral("WebUI Installation für Linux"), 160, 20, 350, 30);
    titleLabel->setFont(fontOfSize(family, 18));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setAutoFillBackground(true);
    QPalette titlePalette = titleLabel->palette();
    titlePalette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(200, 200, 200, 255)));
    titleLabel->setPalette(titlePalette);

    placeLabel(this, "", QStringLiteral("IP der Kamera"), 50, 70, 150, 32);
    ipAddressEdit = place<QLineEdit>(this, "ipAddressEdit", 200, 70, 200, 32);
    auto* searchButton = place<QPushButton>(this, "searchButton", 400, 70, 100, 32);
    searchButton->setText(QStringLiteral("Search ..."));

    placeLabel(this, "", QStringLiteral("Port"), 50, 110, 200, 32);
    portEdit = place<QLineEdit>(this, "portEdit", 200, 110, 200, 32);
    portEdit->setText(QStringLiteral("80"));

    placeLabel(this, "", QStringLiteral("Admin"), 50, 150, 100, 30);
    userEdit = place<QLineEdit>(this, "userEdit", 200, 150, 200, 30);

    placeLabel(this, "", QStringLiteral("Password"), 50, 190, 100, 30);
    passwordEdit = place<QLineEdit>(this, "passwordEdit", 200, 190, 200, 30);
    passwordEdit->setEchoMode(QLineEdit::Password);

    placeLabel(this, "", QStringLiteral("WebUI"), 50, 230, 100, 30);
    packageFileEdit = place<QLineEdit>(this, "packageFileEdit", 200, 230, 200, 30);
    packageFileEdit->setReadOnly(true);
    packageButton = place<QPushButton>(this, "packageButton", 400, 230, 100, 30);
    packageButton->setText(QStringLiteral("Search ..."));

    startButton = place<QPushButton>(this, "startButton", 400, 270, 100, 30);
    startButton->setText(QStringLiteral("Start"));
    startButton->setEnabled(false);

    fileTypeEdit = place<QLineEdit>(this, "fileTypeEdit", 140, 230, 50, 30);
    fileTypeEdit->setEnabled(false);
    fileTypeEdit->setAlignment(Qt::AlignHCenter);

    outputList = place<QListWidget>(this, "outputList", 45, 310, 460, 100);
    // Long lines wrap instead of hiding behind a horizontal scroll bar.
    outputList->setWordWrap(true);
    outputList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outputList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fusion draws no focus frame around a list; Tab must still show where it is.
    outputList->setStyleSheet(
        QStringLiteral("QListWidget#outputList:focus { border: 2px solid palette(highlight); }"));

    auto* versionLabel = placeLabel(
        this, "versionLabel", QStringLiteral("Tarnwick ") + QCoreApplication::applicationVersion(),
        150, 407, 160, 30);
    versionLabel->setFont(fontOfSize(family, 10));
    versionLabel->setAlignment(Qt::AlignCenter);

    auto* contactLabel =
        placeLabel(this, "contactLabel",
                   QStringLiteral("<a href=\"mailto:webui@tarnwick.example\">by Tarnwick</a>"), 350,
                   407, 200, 30);
    contactLabel->setFont(fontOfSize(family, 10));
    contactLabel->setTextFormat(Qt::RichText);
    contactLabel->setOpenExternalLinks(true);

    progressBar = place<UploadProgressBar>(this, "progressBar", 50, 270, 345, 30);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->hide();

    // Made after the bar, so that every widget before it keeps its place in the order.
    resultLabel = placeLabel(this, "resultLabel", QString(), 50, 270, 345, 30);
    resultLabel->setAlignment(Qt::AlignCenter);
    resultLabel->hide();

    connect(closeButton, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(searchButton, &QPushButton::clicked, this, &IPCamera::FindIPCamera);
    connect(packageButton, &QPushButton::clicked, this, &IPCamera::getKVWebUITool);
    connect(startButton, &QPushButton::clicked, this, &IPCamera::Ausfuehren);
    connect(userEdit, &QLineEdit::textChanged, this, &IPCamera::textChanged);
    connect(passwordEdit, &QLineEdit::textChanged, this, &IPCamera::textChanged);
    connect(packageFileEdit, &QLineEdit::textChanged, this, &IPCamera::textChanged);
    connect(ipAddressEdit, &QLineEdit::textChanged, this, &IPCamera::textChanged);
    // Another camera: the last job's result is not its own.
    connect(ipAddressEdit, &QLineEdit::textChanged, this, &IPCamera::clearResult);
    // A type that someone else writes (the search) is no longer the chosen file's.
    connect(fileTypeEdit, &QLineEdit::textChanged, this, [this](const QString& type) {
        if (type != typeFromPackage) {
            typeFromPackage.clear();
        }
    });
}

void IPCamera::wireUploadRun() {
    uploadRun = new UploadRun(this);
    uploadRun->setObjectName(QStringLiteral("uploadRun"));
    connect(uploadRun, &UploadRun::running, this, &IPCamera::runStarted);
    connect(uploadRun, &UploadRun::lines, this, &IPCamera::appendOutput);
    connect(uploadRun, &UploadRun::errorText, this, &IPCamera::relayErrorText);
    connect(uploadRun, &UploadRun::progress, this, &IPCamera::showPercent);
    connect(uploadRun, &UploadRun::waiting, this,
            [this] { showBusy(QLatin1String(kWaitingText)); });
    connect(uploadRun, &UploadRun::watching, this,
            [this] { showBusy(QLatin1String(kWatchingText)); });
    connect(uploadRun, &UploadRun::restarting, this,
            [this] { showBusy(QLatin1String(kRestartingText)); });
    // The list tells how long the camera was away; nothing is left to wait for.
    connect(uploadRun, &UploadRun::back, progressBar, &QWidget::hide);
    connect(uploadRun, &UploadRun::startFailed, this, &IPCamera::runFailedToStart);
    connect(uploadRun, &UploadRun::ended, this, &IPCamera::runEnded);
    connect(uploadRun, &UploadRun::concluded, this, &IPCamera::showResult);
    // The window hears nothing more from a run that the copy's removal stops.
    connect(uploaderCopy, &UploaderCopy::aboutToRemove, this, &IPCamera::closeRun);
    uploaderCopy->guard(uploadRun);
    connect(batchRequests_, &BatchRequests::batchRequested, this, &IPCamera::openBatch);
}

IPCamera::~IPCamera() {
    closeRun();
}

void IPCamera::closeRun() {
    // A run still going ends now and tells the window nothing; the copy goes after it.
    uploadRun->disconnect(this);
    uploadRun->stop();
}

// Package choice and upload job.

void IPCamera::restoreRememberedFields() {
    // With nothing saved the fields stay as they were built.
    const RememberedFields saved = readRememberedFields(rememberedFieldsFile());
    if (saved.port) {
        portEdit->setText(*saved.port);
    }
    if (saved.user) {
        userEdit->setText(*saved.user);
    }
    packageFolder = saved.packageFolder.value_or(QString());
}

void IPCamera::setPackageChooser(PackageChooser chooser) {
    packageChooser = std::move(chooser);
}

void IPCamera::getKVWebUITool() {
    // A type that the last chosen file set is no search's: every kind may be chosen again.
    const QString type = fileTypeEdit->text();
    const bool fromSearch = !modelForPackageType(type).isEmpty() && type != typeFromPackage;
    const QString filters = packageDialogFilters(fromSearch ? type : QString());
    const QString folder = !packageFolder.isEmpty() && QFileInfo(packageFolder).isDir()
                               ? packageFolder
                               : QDir::currentPath();
    const QString caption = QStringLiteral("Hole bin Datei");
    const QString chosen = packageChooser
                               ? packageChooser(this, caption, folder, filters)
                               : QFileDialog::getOpenFileName(this, caption, folder, filters);
    if (!fromSearch && !chosen.isEmpty()) {
        const QString chosenType = packageTypeOfPath(chosen);
        if (chosenType.isEmpty()) {
            QMessageBox box(this);
            box.setText(refusedPackageText(chosen));
            box.exec();
            return;
        }
        typeFromPackage = chosenType;
        fileTypeEdit->setText(chosenType);
    }
    packageFileEdit->setText(chosen);
}

jobcheck::JobInput IPCamera::jobFromFields() const {
    jobcheck::JobInput input;
    input.port = portEdit->text();
    input.address = ipAddressEdit->text();
    input.user = userEdit->text();
    input.password = passwordEdit->text();
    input.packageFile = packageFileEdit->text();
    input.series = series::byPackageType(fileTypeEdit->text().toStdString());
    return input;
}

void IPCamera::Ausfuehren() {
    const jobcheck::JobInput input = jobFromFields();
    const UploadJob job = jobcheck::buildJob(input);
    // Cleared before the running check, kept as cameras' users know it; pinned by test
    // UploadRunTest::secondStartWhileStarting.
    outputList->clear();
    clearResult();
    // Refused here, since the command line keeps its scan: "-hans" would only print its help.
    if (const jobcheck::Refusal refusal =
            jobcheck::check(input, jobcheck::Scope::BeyondUploaderChecks);
        refusal.refused()) {
        tarnwickErrorLine(
            {"not started:", jobcheck::refusalText(refusal, input, jobcheck::kMainWindowNames)});
        appendOutput({jobcheck::refusalItem(refusal, input, jobcheck::kMainWindowNames)});
        return;
    }
    outputList->addItem(QStringLiteral("Please wait ..."));
    const QString program = uploaderCopy ? uploaderCopy->path() : QString();
    // The uploader's folder and the package's path may hold control characters.
    tarnwickLine({escapeControls(commandText(program, job))});
    if (uploadRun->start(program, job)) {
        writeRememberedFields(rememberedFieldsFile(), job);
        if (!job.packageFile.trimmed().isEmpty()) {
            packageFolder = QFileInfo(job.packageFile.trimmed()).absolutePath();
        }
    }
}

// The process's own state decides, never the argument: a call out of turn ends nothing.
void IPCamera::stateChanged(QProcess::ProcessState) {
    uploadRun->sync();
}

void IPCamera::readyReadStandardOutput() {
    uploadRun->sync();
}

void IPCamera::readyReadStandardError() {
    uploadRun->sync();
}

void IPCamera::lockFields(bool running) {
    ipAddressEdit->setReadOnly(running);
    userEdit->setReadOnly(running);
    passwordEdit->setReadOnly(running);
    startButton->setEnabled(!running);
    packageButton->setEnabled(!running);
}

void IPCamera::runStarted() {
    tarnwickLine({"is Running"});
    lockFields(true);
}

void IPCamera::runEnded() {
    progressBar->hide();
    tarnwickLine({"NotRunning"});
    lockFields(false);
}

void IPCamera::relayErrorText(const QByteArray& bytes) {
    // Double blank kept as cameras' users know it; pinned by test
    // UploadRunTest::helperInPlaceOfUploader.
    debugLine({"readyReadStandardError: ", bytes});
}

void IPCamera::showPercent(int percent) {
    progressBar->setRange(0, 100);
    progressBar->setFormat(QStringLiteral("%p%"));
    progressBar->setValue(percent);
    progressBar->show();
}

void IPCamera::showBusy(const QString& text) {
    progressBar->setRange(0, 0);
    progressBar->setFormat(text);
    progressBar->show();
}

void IPCamera::appendOutput(const QStringList& lines) {
    // The newest line stays in view, unless the user has scrolled up to read an older one.
    const QScrollBar* bar = outputList->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    for (const QString& line : lines) {
        auto* item = new QListWidgetItem(line, outputList);
        item->setToolTip(line);
    }
    if (following) {
        outputList->scrollToBottom();
    }
}

void IPCamera::runFailedToStart(const QString& reason) {
    // A start that fails otherwise shows only "Please wait ...".
    tarnwickErrorLine({"uploader could not be started:",
                       escapeControls(uploaderCopy ? uploaderCopy->path() : QString()), reason});
    appendOutput({startFailureItem(reason)});
}

void IPCamera::showResult(const UploadOutcome& outcome) {
    const QString line = resultLine(outcome);
    resultLabel->setText(line);
    resultLabel->setToolTip(line);
    resultLabel->setVisible(progressBar->isHidden());
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(resultLabel, line);
    QAccessible::updateAccessibility(&announcement);
#endif
}

void IPCamera::clearResult() {
    resultLabel->hide();
    resultLabel->clear();
    resultLabel->setToolTip(QString());
}

// Main window.

void IPCamera::textChanged(const QString&) {
    startButton->setEnabled(
        startAllowed(packageFileEdit->text(), userEdit->text(), ipAddressEdit->text()));
}

void IPCamera::linkeObereEcke(int radius) {
    setMask(roundedMask(width(), height(), radius, {Corner::TopLeft}));
}

void IPCamera::linkeUntereEcke(int radius) {
    setMask(roundedMask(width(), height(), radius, {Corner::BottomLeft}));
}

void IPCamera::rechteObereEcke(int radius) {
    setMask(roundedMask(width(), height(), radius, {Corner::TopRight}));
}

void IPCamera::rechteUntereEcke(int radius) {
    setMask(roundedMask(width(), height(), radius, {Corner::BottomRight}));
}

void IPCamera::allCorners(int radius) {
    setMask(
        roundedMask(width(), height(), radius,
                    {Corner::TopLeft, Corner::BottomLeft, Corner::TopRight, Corner::BottomRight}));
}

void IPCamera::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the compositor can move a window under Wayland; move() does nothing there.
        const bool compositorMoves = compositorPlacesWindows(QGuiApplication::platformName()) &&
                                     windowHandle() && windowHandle()->startSystemMove();
        if (!compositorMoves) {
            dragPosition = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
    }
}

void IPCamera::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPosition().toPoint() - dragPosition);
        event->accept();
    }
}

void IPCamera::paintEvent(QPaintEvent* event) {
    // A translucent window gets no background fill of its own; give it one inside the mask.
    if (testAttribute(Qt::WA_TranslucentBackground)) {
        QPainter painter(this);
        painter.setClipRegion(mask().isEmpty() ? QRegion(rect()) : mask());
        painter.fillRect(rect(), palette().brush(backgroundRole()));
    }
    QMainWindow::paintEvent(event);
}
