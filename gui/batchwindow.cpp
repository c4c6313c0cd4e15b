/*
 * Shows a batch of camera updates as a table, with the fields, buttons and output list that steer
 * it, while the BatchRun it creates holds the rows and does the work. A press on Start or Retry
 * goes to the run with settings read fresh from the fields; the run answers with signals that
 * redraw a row, the output or the controls. A row number of the table is used directly as an index
 * into the queue's rows, so both must keep the same order. drawControls derives the enabled
 * widgets, the summary, the one-second clock and the moment a batch ends from the run's state. The
 * widgets must exist before rows are inserted or the run's signals are connected, because those
 * slots use them unchecked.
 */
#include "batchwindow.h"

#include "application.h"
#include "atonce.h"
#include "batchreport.h"
#include "journal.h"
#include "notification.h"
#include "rememberedfields.h"
#include "searchdialog.h"
#include "series_text.h"
#include "uploadercopy.h"
#include "uploadjob.h"

#include <QAccessible>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleAnnouncementEvent>
#endif
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The order is that of the table's columns. The header labels, the texts in drawRow and the sort
// entries in showRowMenu are lists in this same order, so a new column has to be added to each of
// them. ColumnCount is their length and must stay last.
enum Column { CameraColumn, SeriesColumn, StateColumn, TimeColumn, ColumnCount };

// The State cell's percent while its camera is sent the package; no value otherwise.
constexpr int kPercentRole = Qt::UserRole + 1;

// Draws the State cell of a sending camera as a bar with its text; every other cell as Qt does.
class StateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The percent role alone decides between bar and text: drawRow sets it while the camera is
    // being sent to and writes an invalid value otherwise, which leads to the early return.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(kPercentRole);
        if (!percent.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        // Two pixels are left free on each side, so the bars of neighbouring rows do not touch.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        // The style reads the bar's direction from this flag; without it the bar would be taken
        // for a vertical one.
        bar.state = option.state | QStyle::State_Horizontal;
        bar.direction = option.direction;
        bar.fontMetrics = option.fontMetrics;
        bar.palette = option.palette;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        const QWidget* widget = option.widget;
        // An option without a widget is drawn in the application's style, since there is no widget
        // to ask.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

// The camera column and numbers outside the enum both end at BatchSort::Camera, so a column number
// always gives a valid sort.
constexpr BatchSort sortOf(int column) {
    switch (column) {
    case SeriesColumn:
        return BatchSort::Series;
    case StateColumn:
        return BatchSort::State;
    case TimeColumn:
        return BatchSort::Time;
    default:
        break;
    }
    return BatchSort::Camera;
}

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
    // Empty parts are left out rather than joined, so the reader does not meet two commas in a
    // row.
    if (!state.isEmpty()) {
        parts << state;
    }
    return parts.join(QStringLiteral(", "));
}

// Ties a label to its field for the pointer, the keyboard and a screen reader at once. The label
// is created without a parent and gets one through the layout it is put into, so a caller has to
// add it to a layout.
QLabel* buddyLabel(const QString& text, QWidget* field) {
    auto* label = new QLabel(text);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression.
template <typename Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

BatchWindow::BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account,
                         const QString& program, UploadRun::StartCheck check, QWidget* parent)
    : QWidget(parent, Qt::Window), run(new BatchRun(cameras, program, std::move(check), this)) {
    setWindowTitle(QStringLiteral("Update several cameras"));
    run->keepJournal(journalFolder());
    buildWidgets();
    // Setting a text already runs drawControls through the connection made in buildWidgets. That
    // works this early because drawControls reads the queue and the fields, not the table's rows.
    portEdit->setText(account.port);
    userEdit->setText(account.user);
    passwordEdit->setText(account.password);
    // The run was given these cameras in its constructor, before this window was connected to it,
    // so no rowAdded reaches insertRow for them and they are inserted by hand.
    for (int row = 0; row < run->queue().rows().size(); ++row) {
        insertRow(row);
    }
    if (table->rowCount() > 0) {
        table->setCurrentCell(0, CameraColumn);
    }
    connect(run, &BatchRun::rowAdded, this, &BatchWindow::insertRow);
    connect(run, &BatchRun::rowRemoved, this, &BatchWindow::removeRow);
    connect(run, &BatchRun::rowsReordered, this, &BatchWindow::redrawAll);
    notifier = new DesktopNotifier(this);
    // A click on the notification of the batch's end brings the window forward.
    connect(notifier, &DesktopNotifier::activated, this, [this] {
        show();
        raise();
        activateWindow();
    });
    connect(run, &BatchRun::rowChanged, this, &BatchWindow::drawRow);
    connect(run, &BatchRun::outputAdded, this, &BatchWindow::appendOutput);
    connect(run, &BatchRun::changed, this, &BatchWindow::drawControls);
    // Only the interval is set here; drawControls starts the clock when the run becomes busy and
    // stops it when the run is idle.
    clock.setInterval(1000);
    connect(&clock, &QTimer::timeout, this, &BatchWindow::tick);
    setUpKeyboard();
    drawControls();
    showOutput();
}

// The run is a child of the window and is deleted by the base class, after the members of this
// class are gone. Cutting its connections first keeps a signal sent during its own destruction
// from reaching slots that use those members.
BatchWindow::~BatchWindow() {
    run->disconnect(this);
}

BatchWindow::BatchWindow(const QList<BatchCamera>& cameras, const BatchAccount& account,
                         UploaderCopy* copy, QWidget* parent)
    : BatchWindow(cameras, account, QString(), {}, parent) {
    // The delegated constructor has finished by now, so the run exists and the window is complete.
    // The program path passed to it was empty; the copy is handed to the run here, before Start
    // can be pressed.
    run->useCopy(copy);
}

// The table is not touched here: its new row comes from the run's rowAdded signal, through
// insertRow. The result is the run's answer, which addCameras counts as added or as listed
// already.
bool BatchWindow::addCamera(const BatchCamera& camera) {
    return run->addCamera(camera);
}

void BatchWindow::addCameras(const QList<BatchCamera>& cameras) {
    int added = 0;
    int listed = 0;
    for (const BatchCamera& camera : cameras) {
        (addCamera(camera) ? added : listed) += 1;
    }
    addedNote = addedText(added, listed);
    // The note is set after the loop, so redraws caused by the single rows could not show it yet;
    // this one brings it into the summary, where it stays until the next Start or Retry.
    drawControls();
}

// Three new cameras give "3 added"; two new ones and one known give "2 added, 1 listed already".
// The second part is dropped at zero.
QString BatchWindow::addedText(int added, int listedAlready) {
    QString text = QStringLiteral("%1 added").arg(added);
    if (listedAlready > 0) {
        text += QStringLiteral(", %1 listed already").arg(listedAlready);
    }
    return text;
}

// The file is read once here and written again at Start and Retry. A file without a watch time
// leaves the box at its present value, and a number outside the box's range is clamped by the box.
void BatchWindow::setRememberedFile(const QString& file) {
    rememberedFile = file;
    if (const std::optional<int> seconds = readRememberedFields(file).watchSeconds) {
        watchBox->setValue(*seconds);
    }
}

// Zero or less gives an empty text, meaning there is nothing to ask; one camera has its own
// sentence because the plural wording would not fit. closeQuestion follows the same pattern.
QString BatchWindow::unsavedQuestion(int unsaved) {
    if (unsaved <= 0) {
        return QString();
    }
    if (unsaved == 1) {
        return QStringLiteral("The result of 1 camera is not in a saved report. Close anyway?");
    }
    return QStringLiteral("The results of %1 cameras are not in a saved report. Close anyway?")
        .arg(unsaved);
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

// Needs the run, since Stop is connected straight to it. The connections to drawControls come at
// the end, after the widgets it reads have been created, so that setting the first values cannot
// call it on a half-built window.
void BatchWindow::buildWidgets() {
    table = named(new QTableWidget(0, ColumnCount, this), "camerasTable");
    table->setHorizontalHeaderLabels({QStringLiteral("Camera"), QStringLiteral("Series"),
                                      QStringLiteral("State"), QStringLiteral("Time")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The output list shows one camera, the current one, so selecting several rows would have no
    // meaning.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table; the arrow keys move inside it.
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    // The queue sorts its rows itself: the table's order is the order of starts.
    table->setSortingEnabled(false);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(false);
    // The table does not take ownership of a delegate; making the table its parent is what deletes
    // it.
    table->setItemDelegateForColumn(StateColumn, new StateDelegate(table));
    // A right click arrives at the viewport and the Menu key at the table itself, so eventFilter
    // has to watch both.
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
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
    webuiEdit = named(new QLineEdit(this), "webuiPackageEdit");
    firmwareEdit = named(new QLineEdit(this), "firmwarePackageEdit");
    chooseWebuiButton =
        named(new QPushButton(QStringLiteral("Choose ..."), this), "chooseWebuiButton");
    chooseFirmwareButton =
        named(new QPushButton(QStringLiteral("Choose ..."), this), "chooseFirmwareButton");
    // Both buttons read "Choose ..."; the name drops the dots for a screen reader, and the
    // descriptions set below tell the two apart.
    for (QPushButton* choose : {chooseWebuiButton, chooseFirmwareButton}) {
        choose->setAccessibleName(QStringLiteral("Choose"));
    }
    // The form labels, the button descriptions and the title of the file dialog take the field's
    // name from the same place, so they cannot drift apart.
    const auto fieldName = [](series::Id id) {
        return QString::fromUtf8(jobcheck::batchWindowNames(id).package);
    };
    chooseWebuiButton->setAccessibleDescription(QStringLiteral("Choose the ") +
                                                fieldName(series::Id::Vga));
    chooseFirmwareButton->setAccessibleDescription(QStringLiteral("Choose the ") +
                                                   fieldName(series::Id::Hd));
    atOnceBox = named(new QSpinBox(this), "atOnceBox");
    atOnceBox->setRange(1, kMaxAtOnce);
    atOnceBox->setValue(1);
    watchBox = named(new QSpinBox(this), "watchBox");
    // The range must be set before the value: a new spin box ends at 99 and would cut a larger
    // value down to that.
    watchBox->setRange(kShortestWatchSeconds, kLongestWatchSeconds);
    watchBox->setValue(kDefaultWatchSeconds);
    watchBox->setSuffix(QStringLiteral(" s"));
    suggestedLabel = named(new QLabel(this), "suggestedAtOnceLabel");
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

    auto* form = new QFormLayout;
    form->addRow(buddyLabel(QStringLiteral("Port"), portEdit), portEdit);
    form->addRow(buddyLabel(QStringLiteral("Admin"), userEdit), userEdit);
    form->addRow(buddyLabel(QStringLiteral("Password"), passwordEdit), passwordEdit);
    // The list pairs each series with its own field and button, so both package rows are built by
    // the same code and cannot be wired crosswise.
    for (const auto& [id, edit, choose] :
         {std::tuple{series::Id::Vga, webuiEdit, chooseWebuiButton},
          std::tuple{series::Id::Hd, firmwareEdit, chooseFirmwareButton}}) {
        auto* packageRow = new QHBoxLayout;
        packageRow->addWidget(edit, 1);
        packageRow->addWidget(choose);
        form->addRow(buddyLabel(fieldName(id), edit), packageRow);
        // The id is copied into the lambda because a structured binding cannot be captured by name
        // in every C++ standard and the loop's variable is gone when the button is clicked.
        connect(choose, &QPushButton::clicked, this, [this, id = id] { choosePackage(id); });
    }
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(atOnceBox);
    runRow->addWidget(suggestedLabel);
    runRow->addSpacing(12);
    runRow->addWidget(buddyLabel(QStringLiteral("Wait for the restart"), watchBox));
    runRow->addWidget(watchBox);
    runRow->addStretch(1);
    form->addRow(buddyLabel(QStringLiteral("At once"), atOnceBox), runRow);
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
    connect(reportButton, &QPushButton::clicked, this, [this] { saveReportPressed(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(table, &QTableWidget::currentCellChanged, this, &BatchWindow::showOutput);
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &BatchWindow::sortClicked);
    // Checks the fields again on each edit, so the buttons and the line under the table follow the
    // typing. A path set by choosePackage takes the same way, as setText also emits textChanged.
    for (QLineEdit* edit : {portEdit, userEdit, passwordEdit, webuiEdit, firmwareEdit}) {
        connect(edit, &QLineEdit::textChanged, this, &BatchWindow::drawControls);
    }
    // Delete on the table takes its current row out of the batch.
    auto* remove = new QAction(QStringLiteral("Remove from the batch"), table);
    remove->setShortcut(QKeySequence::Delete);
    // Limits the shortcut to the table's own focus; with a wider context Delete would compete with
    // deleting text in the fields.
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, &BatchWindow::removeCurrent);
    table->addAction(remove);
}

void BatchWindow::setUpKeyboard() {
    // Reading order; the buttons that change the batch come after the fields they use.
    QWidget* const order[] = {table,
                              outputList,
                              portEdit,
                              userEdit,
                              passwordEdit,
                              webuiEdit,
                              chooseWebuiButton,
                              firmwareEdit,
                              chooseFirmwareButton,
                              atOnceBox,
                              watchBox,
                              oneFirstBox,
                              forceBox,
                              startButton,
                              stopButton,
                              retryButton,
                              reportButton,
                              closeButton};
    // Links neighbours in pairs: the first round puts the output list after the table, the last
    // one Close after Save report. A new widget must be put into the list to get a defined place.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    table->setFocus(Qt::OtherFocusReason);
}

// drawControls checks the same settings that Start and Retry pass on, so the verdict the user sees
// belongs to what would be sent. The texts are taken as typed, without trimming.
BatchSettings BatchWindow::settingsFromFields() const {
    BatchSettings settings;
    settings.port = portEdit->text();
    settings.user = userEdit->text();
    settings.password = passwordEdit->text();
    // A field left empty is no package: the other series' is never sent in its place.
    settings.seriesPackages = {{series::text(series::kVga.packageType), webuiEdit->text()},
                               {series::text(series::kHd1.packageType), firmwareEdit->text()}};
    settings.atOnce = atOnceBox->value();
    settings.oneFirst = oneFirstBox->isChecked();
    settings.force = forceBox->isChecked();
    settings.watchSeconds = watchBox->value();
    return settings;
}

// The note about added cameras is cleared first, so redraws caused by the start no longer show it.
// The watch time is remembered here and not on every turn of the box.
void BatchWindow::startPressed() {
    addedNote.clear();
    writeRememberedWatch(rememberedFile, watchBox->value());
    run->start(settingsFromFields());
}

// The fields are read anew, so a password or package corrected after a failed run applies to the
// retry.
void BatchWindow::retryPressed() {
    addedNote.clear();
    writeRememberedWatch(rememberedFile, watchBox->value());
    run->retryFailed(settingsFromFields());
}

void BatchWindow::choosePackage(series::Id id) {
    const series::CameraSeries& kind = series::byId(id);
    const QString chosen = QFileDialog::getOpenFileName(
        this,
        QStringLiteral("Choose the ") + QString::fromUtf8(jobcheck::batchWindowNames(id).package),
        QDir::currentPath(), series::text(kind.fileFilter));
    // A cancelled dialog returns an empty path and leaves the field as it was.
    if (!chosen.isEmpty()) {
        (id == series::Id::Vga ? webuiEdit : firmwareEdit)->setText(chosen);
    }
}

// Returns true only once the report is written. closeEvent relies on that: after a cancelled
// dialog or a failed write the window stays open.
bool BatchWindow::saveReportPressed() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save report"),
        QDir(defaultReportFolder()).filePath(QStringLiteral("report.csv")),
        QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return false;
    }
    const ReportSave saved = saveReportTo(path);
    if (!saved.ok()) {
        // Plain text: the path is the user's, and a "<" in it is no markup.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save report"),
                        reportSaveMessage(saved, path), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    return true;
}

ReportSave BatchWindow::saveReportTo(const QString& path) {
    const ReportSave saved = saveReport(path, run->reportRows());
    // The marks are taken over only after a successful save. After a failed one the old marks
    // stay, so closeEvent still counts the new results as unsaved.
    if (saved.ok()) {
        savedResults = resultMarks(run->queue().rows());
    }
    return saved;
}

// The queue must hold the row already, because drawRow reads it there. The items are created
// first, as drawRow uses them without asking whether they exist.
void BatchWindow::insertRow(int row) {
    table->insertRow(row);
    for (int column = 0; column < ColumnCount; ++column) {
        table->setItem(row, column, new QTableWidgetItem);
    }
    drawRow(row);
    // The first row put into an empty table becomes the current one, so the output list and Delete
    // have a camera to refer to.
    if (!table->currentIndex().isValid()) {
        table->setCurrentCell(row, CameraColumn);
    }
}

void BatchWindow::drawRow(int row) {
    const BatchRow& state = run->queue().rows().at(row);
    const QString texts[ColumnCount] = {cameraText(state.camera),
                                        series::nameText(state.camera.series), stateText(state),
                                        timeText(state, QDateTime::currentDateTime())};
    // The cells of a row share this text, so a screen reader hears the whole row whichever column
    // is current.
    const QString spoken = spokenRow(state);
    const QString tip = state.mac.isEmpty() ? QString() : QStringLiteral("MAC ") + state.mac;
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* item = table->item(row, column);
        // tick comes here once a second for an active row; a text that is still the same is not
        // written again.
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
    QTableWidgetItem* stateItem = table->item(row, StateColumn);
    // The bar draws the text too; a reader and the tooltip keep the words.
    const QVariant percent =
        state.phase == BatchPhase::Sending ? QVariant(state.percent) : QVariant();
    // With 40 percent sent the role holds 40 and the delegate draws the bar at 40 of 100. When the
    // phase leaves Sending, the invalid value replaces it and the cell goes back to plain text.
    if (stateItem->data(kPercentRole) != percent) {
        stateItem->setData(kPercentRole, percent);
    }
    // Has to follow the loop, which gives this cell the MAC tip like the others; the State cell
    // ends with its own words instead.
    if (stateItem->toolTip() != texts[StateColumn]) {
        stateItem->setToolTip(texts[StateColumn]);
    }
}

void BatchWindow::removeRow(int row) {
    table->removeRow(row);
    // After a removal the current row can keep its number and yet hold another camera: with row 2
    // gone, the former row 3 is row 2. The output is therefore read again.
    showOutput();
}

// A reorder moves no table items; the texts are rewritten in place from the queue's new order. The
// current row number then stands for another camera, hence the new output.
void BatchWindow::redrawAll() {
    for (int row = 0; row < table->rowCount(); ++row) {
        drawRow(row);
    }
    showOutput();
}

void BatchWindow::sortClicked(int column) {
    // Must come before sortColumn is changed, since it compares with the previous column. A first
    // click on Time sorts ascending, a second descending, a third ascending again; changing to
    // another column starts ascending.
    sortDescending = column == sortColumn && !sortDescending;
    sortColumn = column;
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(column, sortDescending ? Qt::DescendingOrder
                                                                       : Qt::AscendingOrder);
    // The current camera stays current where it went.
    const int current = table->currentRow();
    // The camera is remembered by its key because its row number is worthless after the sort. With
    // no current row, currentRow is -1 and there is nothing to restore.
    const std::optional<CameraKey> key =
        current >= 0 && current < run->queue().rows().size()
            ? std::optional(keyOf(run->queue().rows().at(current).camera))
            : std::nullopt;
    run->sort(sortOf(column), sortDescending);
    if (key) {
        table->setCurrentCell(run->queue().indexOf(*key), qMax(0, table->currentColumn()));
    }
}

void BatchWindow::removeCurrent() {
    // The table's row number serves as the queue's index. The visible row goes only when the run
    // reports rowRemoved.
    run->removeCamera(table->currentRow());
}

void BatchWindow::showRowMenu(int row, const QPoint& globalPosition) {
    // The menu is shown by popup, which returns at once, so it deletes itself on closing. Its
    // actions capture copies of the key, address and link, not the row reference, which may no
    // longer fit when an entry is chosen.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("batchRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const BatchRow& state = run->queue().rows().at(row);
    const CameraKey key = keyOf(state.camera);
    QAction* remove = menu->addAction(QStringLiteral("Remove from the batch"));
    // A camera that is being worked on cannot be taken out from here.
    remove->setEnabled(!isActive(state.phase));
    QAction* page = menu->addAction(QStringLiteral("Open camera page"));
    QAction* copy = menu->addAction(QStringLiteral("Copy address"));
    // The camera's own port wins; without one, the text in the port field at the moment the menu
    // opens is used. An empty result disables the entry.
    const QString url =
        cameraPageUrl(key.address, key.port.isEmpty() ? portEdit->text() : key.port);
    page->setEnabled(!url.isEmpty());
    // Found again by the camera: the rows may move while the menu is open.
    connect(remove, &QAction::triggered, this,
            [this, key] { run->removeCamera(run->queue().indexOf(key)); });
    connect(page, &QAction::triggered, this, [url] { QDesktopServices::openUrl(QUrl(url)); });
    connect(copy, &QAction::triggered, this,
            [address = key.address] { QGuiApplication::clipboard()->setText(address); });
    // The header sorts on a click; the keyboard sorts from here.
    menu->addSeparator();
    const QString headers[ColumnCount] = {QStringLiteral("camera"), QStringLiteral("series"),
                                          QStringLiteral("state"), QStringLiteral("time")};
    for (int column = 0; column < ColumnCount; ++column) {
        QAction* sort = menu->addAction(QStringLiteral("Sort by ") + headers[column]);
        // Goes through sortClicked like a header click, so the arrow, the change of direction and
        // the current camera behave alike.
        connect(sort, &QAction::triggered, this, [this, column] { sortClicked(column); });
    }
    menu->popup(globalPosition);
}

bool BatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == table || watched == table->viewport()) &&
        event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        // A right click opens it on the row under the mouse; the Menu key on the current row.
        const bool mouse =
            menu->reason() == QContextMenuEvent::Mouse && watched == table->viewport();
        // rowAt expects viewport coordinates, which is why the mouse case also demands that the
        // event came from the viewport. Below the last row it gives -1, and no menu opens.
        const int row = mouse ? table->rowAt(menu->pos().y()) : table->currentRow();
        if (row >= 0 && row < run->queue().rows().size()) {
            // The keyboard case has no useful pointer position, so the menu opens at the middle of
            // the row's camera cell; visualRect is in viewport coordinates and is mapped from
            // there.
            const QPoint at =
                mouse ? menu->globalPos()
                      : table->viewport()->mapToGlobal(
                            table->visualRect(table->model()->index(row, CameraColumn)).center());
            showRowMenu(row, at);
        }
        // The event counts as handled even when no row was hit, so it does not travel on to
        // another handler.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Can be called at any time and as often as needed: it works out the whole state anew from the run
// and the fields. The exception is wasBusy, which carries the last state over to notice the end of
// a batch.
void BatchWindow::drawControls() {
    const BatchQueue& queue = run->queue();
    const bool busy = run->busy();
    const FieldsVerdict verdict = checkFields(settingsFromFields(), queue.rows());
    const bool fieldsOk = !verdict.refusal.refused();
    const QString refusal = verdictText(verdict);
    startButton->setEnabled(!busy && fieldsOk && queue.canStart());
    retryButton->setEnabled(!busy && fieldsOk && queue.canRetry());
    // A disabled button says nothing by itself; a screen reader hears why.
    for (QPushButton* button : {startButton, retryButton}) {
        if (button->accessibleDescription() != refusal) {
            button->setAccessibleDescription(refusal);
        }
    }
    // Goes grey after the first press, even while the run is still busy.
    stopButton->setEnabled(busy && !queue.stopped());
    bool anyResult = false;
    for (const BatchRow& row : queue.rows()) {
        anyResult = anyResult || row.phase == BatchPhase::Done;
    }
    reportButton->setEnabled(anyResult);
    // Read-only fields, unlike disabled ones, can still take the focus and be read or copied from
    // during a run.
    for (QLineEdit* edit : {portEdit, userEdit, passwordEdit, webuiEdit, firmwareEdit}) {
        edit->setReadOnly(busy);
    }
    chooseWebuiButton->setEnabled(!busy);
    chooseFirmwareButton->setEnabled(!busy);
    atOnceBox->setEnabled(!busy);
    drawSuggestion();
    watchBox->setEnabled(!busy);
    oneFirstBox->setEnabled(!busy);
    forceBox->setEnabled(!busy);
    // While idle the line under the table also names what the fields would be refused for.
    QStringList lines{run->summary()};
    if (!addedNote.isEmpty()) {
        lines << addedNote;
    }
    if (!busy && !fieldsOk) {
        lines << refusal;
    }
    if (!run->journalProblem().isEmpty()) {
        lines << run->journalProblem();
    }
    const QString summary = lines.join(QLatin1Char('\n'));
    if (summaryLabel->text() != summary) {
        summaryLabel->setText(summary);
        // Read out under the label's name, also where a bridge offers no text of a label.
        summaryLabel->setAccessibleDescription(summary);
    }
    // The check for a running clock matters: starting an active QTimer begins its interval again,
    // and frequent changes of the run could then keep putting off the next tick.
    if (busy && !clock.isActive()) {
        clock.start();
    } else if (!busy) {
        clock.stop();
    }
    // Catches the step from busy to idle. For the calls busy, busy, idle, idle it holds at the
    // third one only, so one batch is announced once.
    if (wasBusy && !busy) {
        batchEnded();
    }
    wasBusy = busy;
}

void BatchWindow::batchEnded() {
    // Behind another window nobody sees the line change; the desktop says it once.
    if (!isActiveWindow()) {
        notifier->notify(windowTitle(), endNotice(run->queue().rows()));
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Announces the queue's summary, not the label's text, so an added note or a refusal is not
    // read out as part of the result. It is sent whether or not the window is active.
    QAccessibleAnnouncementEvent announcement(summaryLabel, run->queue().summary());
    QAccessible::updateAccessibility(&announcement);
#endif
}

void BatchWindow::drawSuggestion() {
    const std::optional<FirstCameraTimes> times = firstCameraTimes(run->queue().rows());
    std::optional<qint64> bytes;
    if (times) {
        // The package that camera's series would be sent now, at that camera's link speed.
        const QFileInfo package(packageFor(settingsFromFields(), times->series).trimmed());
        // When the field names no existing file, the size stays without a value and
        // suggestedAtOnce has to decide from the times alone.
        if (package.isFile()) {
            bytes = package.size();
        }
    }
    const std::optional<int> suggestion = suggestedAtOnce(times, bytes);
    const QString text = suggestion ? suggestionText(*suggestion) : QString();
    const QString reason = times ? suggestionReason(*times) : QString();
    if (suggestedLabel->text() != text) {
        suggestedLabel->setText(text);
        suggestedLabel->setAccessibleName(text);
        // The box gets the suggestion as its description too, so someone who reaches the box by
        // keyboard hears it without finding the label.
        atOnceBox->setAccessibleDescription(text);
    }
    if (suggestedLabel->accessibleDescription() != reason) {
        // Read out under the label's name; the pointer shows it as the label's tip.
        suggestedLabel->setAccessibleDescription(reason);
        suggestedLabel->setToolTip(reason);
    }
    suggestedLabel->setVisible(suggestion.has_value());
}

// Replaces the whole list with what the run has kept for the current camera; without a current row
// the list stays empty.
void BatchWindow::showOutput() {
    outputList->clear();
    const int row = table->currentRow();
    if (row >= 0) {
        outputList->addItems(run->output(row));
    }
}

void BatchWindow::appendOutput(int row, const QStringList& items) {
    // Lines of other cameras are skipped here; showOutput fetches a camera's output from the run
    // when its row becomes current.
    if (row == table->currentRow()) {
        outputList->addItems(items);
        while (outputList->count() > kOutputLinesKept) {
            // takeItem hands the item over to the caller, so it has to be deleted here. When the
            // list is full and three lines arrive, the three oldest go.
            delete outputList->takeItem(0);
        }
    }
}

// The Time text depends on the current time and would go stale between the run's signals, so
// active rows are redrawn each second; the others are left alone.
void BatchWindow::tick() {
    for (int row = 0; row < run->queue().rows().size(); ++row) {
        if (isActive(run->queue().rows().at(row).phase)) {
            drawRow(row);
        }
    }
}

// With nothing running, unsaved results lead to the Save, Close or Cancel box. With uploads
// running, the user is asked whether to end them. With neither, the window closes without a
// question.
void BatchWindow::closeEvent(QCloseEvent* event) {
    const int running = run->queue().activeCount();
    const int unsaved = unsavedResults(run->queue().rows(), savedResults);
    if (running == 0 && unsaved > 0 && !endRequestedBySignal()) {
        QMessageBox box(QMessageBox::Question, windowTitle(), unsavedQuestion(unsaved),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.button(QMessageBox::Save)->setText(QStringLiteral("Save report ..."));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("Close"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        const int answer = box.exec();
        // The signal is asked about again because it can arrive while the box is open. It stands
        // first so that no file dialog opens after it. Save closes the window only when
        // saveReportPressed returns true.
        const bool close = endRequestedBySignal() || answer == QMessageBox::Discard ||
                           (answer == QMessageBox::Save && saveReportPressed());
        if (!close) {
            event->ignore();
            return;
        }
        event->accept();
        return;
    }
    // After an end signal nobody may be there to answer; the batch ends as the job does.
    if (running > 0 && endRequestedBySignal()) {
        run->endAll();
    } else if (running > 0) {
        const auto answer =
            QMessageBox::question(this, windowTitle(), closeQuestion(running),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // A signal during the question ends the box and the program: the batch ends too.
        if (answer != QMessageBox::Yes && !endRequestedBySignal()) {
            event->ignore();
            return;
        }
        run->endAll();
    }
    event->accept();
}
