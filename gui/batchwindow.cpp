#include "batchwindow.h"

#include "application.h"
#include "batchreport.h"
#include "journal.h"
#include "packagefile.h"
#include "series_text.h"
#include "uploadercopy.h"
#include "uploadjob.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

enum Column { CameraColumn, SeriesColumn, StateColumn, TimeColumn, ColumnCount };

// "198.18.1.1" or "198.18.1.1 (camera-1)".
QString cameraText(const BatchCamera& camera) {
    if (camera.hostName.isEmpty()) {
        return camera.address;
    }
    return camera.address + QStringLiteral(" (") + camera.hostName + QLatin1Char(')');
}

// The whole row for a screen reader: "198.18.1.1, camera-1, VGA, Back after 8 s".
QString spokenRow(const BatchRow& row) {
    QStringList parts{row.camera.address};
    if (!row.camera.hostName.isEmpty()) {
        parts << row.camera.hostName;
    }
    parts << series::nameText(row.camera.series);
    const QString state = spokenStateText(row);
    if (!state.isEmpty()) {
        parts << state;
    }
    return parts.join(QStringLiteral(", "));
}

QLabel* buddyLabel(const QString& text, QWidget* field) {
    auto* label = new QLabel(text);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

template <typename Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

BatchWindow::BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account,
                         const QString& program, UploadRun::StartCheck check, QWidget* parent)
    : QWidget(parent, Qt::Window), run(new BatchRun(cameras, program, std::move(check), this)),
      seriesOfBatch(cameras.isEmpty() ? std::nullopt : std::optional(cameras.first().series)) {
    setWindowTitle(QStringLiteral("Update several cameras"));
    run->keepJournal(journalFolder());
    buildWidgets();
    portEdit->setText(account.port);
    userEdit->setText(account.user);
    passwordEdit->setText(account.password);
    for (int row = 0; row < run->queue().rows().size(); ++row) {
        insertRow(row);
    }
    if (table->rowCount() > 0) {
        table->setCurrentCell(0, CameraColumn);
    }
    connect(run, &BatchRun::rowAdded, this, &BatchWindow::insertRow);
    connect(run, &BatchRun::rowChanged, this, &BatchWindow::drawRow);
    connect(run, &BatchRun::outputAdded, this, &BatchWindow::appendOutput);
    connect(run, &BatchRun::changed, this, &BatchWindow::drawControls);
    clock.setInterval(1000);
    connect(&clock, &QTimer::timeout, this, &BatchWindow::tick);
    setUpKeyboard();
    drawControls();
    showOutput();
}

BatchWindow::~BatchWindow() {
    if (recorder && run->busy()) {
        // Ending without closeEvent (the program quits): the batch did not finish either.
        recorder->freeze();
    }
    run->disconnect(this);
}

BatchWindow::BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account,
                         UploaderCopy* copy, QWidget* parent)
    : BatchWindow(cameras, account, QString(), {}, parent) {
    run->useCopy(copy);
}

bool BatchWindow::addCamera(const BatchCamera& camera) {
    if (!seriesOfBatch) {
        seriesOfBatch = camera.series;
    }
    if (camera.series != *seriesOfBatch) {
        return false;
    }
    return run->addCamera(camera);
}

void BatchWindow::recordIn(const QString& folder) {
    if (!recorder) {
        recorder = new BatchRecorder(run, folder, this);
    }
}

void BatchWindow::resume(const BatchRecord& record) {
    if (run->busy()) {
        return;
    }
    run->restore(resumedRows(record.rows));
    table->setRowCount(0);
    for (int row = 0; row < run->queue().rows().size(); ++row) {
        insertRow(row);
    }
    if (table->rowCount() > 0) {
        table->setCurrentCell(0, CameraColumn);
    }
    portEdit->setText(record.port);
    userEdit->setText(record.user);
    atOnceBox->setValue(record.atOnce);
    oneFirstBox->setChecked(record.oneFirst);
    if (recorder) {
        recorder->resumeFrom(record);
    }
    packageEdit->clear();
    resumedPackage = RecordedPackage();
    for (const RecordedPackage& package : record.packages) {
        if (seriesOfBatch && package.series == *seriesOfBatch) {
            resumedPackage = package;
        }
    }
    if (!resumedPackage.path.isEmpty()) {
        if (!resumeHasher) {
            resumeHasher = new PackageHasher(this);
            connect(resumeHasher, &PackageHasher::hashed, this, &BatchWindow::resumedPackageHashed);
        }
        packageNote = QStringLiteral("Reading the package ...");
        resumeHasher->start(resumedPackage.path);
    }
    drawControls();
    showOutput();
}

void BatchWindow::resumedPackageHashed(const PackageHash& result) {
    if (result.status == PackageHash::Status::Cancelled) {
        return;
    }
    const PackageCheck check = checkRecordedPackage(resumedPackage, result.sha256,
                                                    result.status == PackageHash::Status::Hashed);
    // A package the user typed meanwhile is theirs.
    if (!packageEdit->text().isEmpty()) {
        packageNote.clear();
    } else {
        packageNote = packageCheckText(check, resumedPackage.path);
        if (check == PackageCheck::Same) {
            packageEdit->setText(resumedPackage.path);
        }
    }
    drawControls();
}

QString BatchWindow::closeQuestion(int running) {
    if (running <= 0) {
        return QString();
    }
    if (running == 1) {
        return QStringLiteral("1 camera is being updated. Closing ends its upload. Close anyway?");
    }
    return QStringLiteral("%1 cameras are being updated. Closing ends their uploads. Close anyway?")
        .arg(running);
}

void BatchWindow::buildWidgets() {
    table = named(new QTableWidget(0, ColumnCount, this), "camerasTable");
    table->setHorizontalHeaderLabels({QStringLiteral("Camera"), QStringLiteral("Series"),
                                      QStringLiteral("State"), QStringLiteral("Time")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table; the arrow keys move inside it.
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(CameraColumn, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::Stretch);
    auto* tableLabel = buddyLabel(QStringLiteral("Cameras to update"), table);

    summaryLabel = named(new QLabel(this), "summaryLabel");
    summaryLabel->setAccessibleName(QStringLiteral("Summary"));
    outputList = named(new QListWidget(this), "outputList");
    outputList->setAccessibleName(QStringLiteral("Output"));

    portEdit = named(new QLineEdit(this), "portEdit");
    userEdit = named(new QLineEdit(this), "userEdit");
    passwordEdit = named(new QLineEdit(this), "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    packageEdit = named(new QLineEdit(this), "packageEdit");
    chooseButton = named(new QPushButton(QStringLiteral("Choose ..."), this), "chooseButton");
    chooseButton->setAccessibleName(QStringLiteral("Choose"));
    chooseButton->setAccessibleDescription(QStringLiteral("Choose the package file"));
    atOnceBox = named(new QSpinBox(this), "atOnceBox");
    atOnceBox->setRange(1, 4);
    atOnceBox->setValue(1);
    oneFirstBox = named(new QCheckBox(QStringLiteral("Try one camera first"), this), "oneFirstBox");
    oneFirstBox->setChecked(true);
    forceBox =
        named(new QCheckBox(QStringLiteral("Send again to cameras that have this package"), this),
              "forceBox");

    startButton = named(new QPushButton(QStringLiteral("Start"), this), "startButton");
    stopButton = named(new QPushButton(QStringLiteral("Stop"), this), "stopButton");
    retryButton = named(new QPushButton(QStringLiteral("Retry failed"), this), "retryButton");
    reportButton = named(new QPushButton(QStringLiteral("Save report ..."), this), "reportButton");
    reportButton->setAccessibleName(QStringLiteral("Save report"));
    closeButton = named(new QPushButton(QStringLiteral("Close"), this), "closeButton");

    auto* packageRow = new QHBoxLayout;
    packageRow->addWidget(packageEdit, 1);
    packageRow->addWidget(chooseButton);
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(QStringLiteral("Port"), portEdit), portEdit);
    form->addRow(buddyLabel(QStringLiteral("Admin"), userEdit), userEdit);
    form->addRow(buddyLabel(QStringLiteral("Password"), passwordEdit), passwordEdit);
    form->addRow(buddyLabel(QStringLiteral("Package"), packageEdit), packageRow);
    form->addRow(buddyLabel(QStringLiteral("At once"), atOnceBox), atOnceBox);
    form->addRow(QString(), oneFirstBox);
    form->addRow(QString(), forceBox);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {startButton, stopButton, retryButton, reportButton}) {
        buttons->addWidget(button);
        // Return presses the focused button; outside a dialog Qt presses it on Space only.
        button->setAutoDefault(true);
    }
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    closeButton->setAutoDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableLabel);
    layout->addWidget(table, 3);
    layout->addWidget(summaryLabel);
    layout->addWidget(outputList, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(640, 600);

    connect(startButton, &QPushButton::clicked, this, &BatchWindow::startPressed);
    connect(stopButton, &QPushButton::clicked, run, &BatchRun::stop);
    connect(retryButton, &QPushButton::clicked, this, &BatchWindow::retryPressed);
    connect(reportButton, &QPushButton::clicked, this, &BatchWindow::saveReportPressed);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(chooseButton, &QPushButton::clicked, this, &BatchWindow::choosePackage);
    connect(table, &QTableWidget::currentCellChanged, this, &BatchWindow::showOutput);
    for (QLineEdit* edit : {portEdit, userEdit, packageEdit}) {
        connect(edit, &QLineEdit::textChanged, this, &BatchWindow::drawControls);
    }
}

void BatchWindow::setUpKeyboard() {
    // Reading order; the buttons that change the batch come after the fields they use.
    QWidget* const order[] = {table,       outputList,   portEdit,    userEdit,     passwordEdit,
                              packageEdit, chooseButton, atOnceBox,   oneFirstBox,  forceBox,
                              startButton, stopButton,   retryButton, reportButton, closeButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    table->setFocus(Qt::OtherFocusReason);
}

BatchSettings BatchWindow::settingsFromFields() const {
    return {portEdit->text(),   userEdit->text(),         passwordEdit->text(), packageEdit->text(),
            atOnceBox->value(), oneFirstBox->isChecked(), forceBox->isChecked()};
}

void BatchWindow::startPressed() {
    run->start(settingsFromFields());
}

void BatchWindow::retryPressed() {
    run->retryFailed(settingsFromFields());
}

void BatchWindow::choosePackage() {
    const QString filter =
        seriesOfBatch ? series::text(series::byId(*seriesOfBatch).fileFilter) : QString();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose the package"),
                                                        QDir::currentPath(), filter);
    if (!chosen.isEmpty()) {
        if (resumeHasher) {
            resumeHasher->cancel();
        }
        packageNote.clear();
        packageEdit->setText(chosen);
    }
}

void BatchWindow::saveReportPressed() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save report"),
        QDir(defaultReportFolder()).filePath(QStringLiteral("report.csv")),
        QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    const ReportSave saved = saveReport(path, run->reportRows());
    if (!saved.ok()) {
        // Plain text: the path is the user's, and a "<" in it is no markup.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save report"),
                        reportSaveMessage(saved, path), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

void BatchWindow::insertRow(int row) {
    table->insertRow(row);
    for (int column = 0; column < ColumnCount; ++column) {
        table->setItem(row, column, new QTableWidgetItem);
    }
    drawRow(row);
    if (!table->currentIndex().isValid()) {
        table->setCurrentCell(row, CameraColumn);
    }
}

void BatchWindow::drawRow(int row) {
    const BatchRow& state = run->queue().rows().at(row);
    const QString texts[ColumnCount] = {cameraText(state.camera),
                                        series::nameText(state.camera.series), stateText(state),
                                        timeText(state, QDateTime::currentDateTime())};
    const QString spoken = spokenRow(state);
    const QString tip = state.mac.isEmpty() ? QString() : QStringLiteral("MAC ") + state.mac;
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* item = table->item(row, column);
        if (item->text() != texts[column]) {
            item->setText(texts[column]);
        }
        if (item->data(Qt::AccessibleTextRole).toString() != spoken) {
            item->setData(Qt::AccessibleTextRole, spoken);
        }
        if (item->toolTip() != tip) {
            item->setToolTip(tip);
        }
    }
}

void BatchWindow::drawControls() {
    const BatchQueue& queue = run->queue();
    const bool busy = run->busy();
    const FieldsVerdict verdict = checkFields(settingsFromFields(), queue.rows());
    const bool fieldsOk = !verdict.refusal.refused();
    const QString refusal =
        jobcheck::refusalText(verdict.refusal, verdict.input, jobcheck::kBatchWindowNames);
    startButton->setEnabled(!busy && fieldsOk && queue.canStart());
    retryButton->setEnabled(!busy && fieldsOk && queue.canRetry());
    // A disabled button says nothing by itself; a screen reader hears why.
    for (QPushButton* button : {startButton, retryButton}) {
        if (button->accessibleDescription() != refusal) {
            button->setAccessibleDescription(refusal);
        }
    }
    stopButton->setEnabled(busy && !queue.stopped());
    bool anyResult = false;
    for (const BatchRow& row : queue.rows()) {
        anyResult = anyResult || row.phase == BatchPhase::Done;
    }
    reportButton->setEnabled(anyResult);
    for (QLineEdit* edit : {portEdit, userEdit, passwordEdit, packageEdit}) {
        edit->setReadOnly(busy);
    }
    chooseButton->setEnabled(!busy);
    atOnceBox->setEnabled(!busy);
    oneFirstBox->setEnabled(!busy);
    forceBox->setEnabled(!busy);
    // While idle the line under the table also names what the fields would be refused for.
    QString summary =
        !busy && !fieldsOk ? run->summary() + QLatin1Char('\n') + refusal : run->summary();
    if (!run->journalProblem().isEmpty()) {
        summary += QLatin1Char('\n') + run->journalProblem();
    }
    if (!busy && !packageNote.isEmpty()) {
        summary += QLatin1Char('\n') + packageNote;
    }
    if (summaryLabel->text() != summary) {
        summaryLabel->setText(summary);
        // Read out under the label's name, also where a bridge offers no text of a label.
        summaryLabel->setAccessibleDescription(summary);
    }
    if (busy && !clock.isActive()) {
        clock.start();
    } else if (!busy) {
        clock.stop();
    }
}

void BatchWindow::showOutput() {
    outputList->clear();
    const int row = table->currentRow();
    if (row >= 0) {
        outputList->addItems(run->output(row));
    }
}

void BatchWindow::appendOutput(int row, const QStringList& items) {
    if (row == table->currentRow()) {
        outputList->addItems(items);
        while (outputList->count() > kOutputLinesKept) {
            delete outputList->takeItem(0);
        }
    }
}

void BatchWindow::tick() {
    for (int row = 0; row < run->queue().rows().size(); ++row) {
        if (isActive(run->queue().rows().at(row).phase)) {
            drawRow(row);
        }
    }
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    const int running = run->queue().activeCount();
    // After an end signal nobody may be there to answer; the batch ends as the job does.
    if (running > 0 && !endRequestedBySignal()) {
        const auto answer =
            QMessageBox::question(this, windowTitle(), closeQuestion(running),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // A signal during the question ends the box and the program: the batch ends too.
        if (answer != QMessageBox::Yes && !endRequestedBySignal()) {
            event->ignore();
            return;
        }
    }
    if (running > 0) {
        if (recorder) {
            // A batch ended by closing did not finish: the next start offers it again.
            recorder->freeze();
        }
        run->endAll();
    }
    event->accept();
}
