#include "accessibility.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace {

struct LabelledField {
    const char* object;
    const char* label;
};

// Each field is named by the label to its left.
const LabelledField kLabelledFields[] = {
    {"ipAddressEdit", "IP der Kamera"}, {"portEdit", "Port"},         {"userEdit", "Admin"},
    {"passwordEdit", "Password"},       {"packageFileEdit", "WebUI"},
};

struct OwnName {
    const char* object;
    const char* name; // nullptr: the widget's own text names it
    const char* description;
};

// The two "Search ..." buttons share their text; only the description tells them apart.
const OwnName kOwnNames[] = {
    {"closeButton", "Close", "Quit the program"},
    {"logoLabel", "KORVEL logo", nullptr},
    {"searchButton", nullptr, "Search the local network for cameras"},
    {"packageButton", nullptr, "Choose the package file"},
    {"startButton", nullptr, "Install the package on the camera"},
    {"fileTypeEdit", "Package type", "bin for the VGA series, pkg for the HD series"},
    {"outputList", "Output", nullptr},
    {"progressBar", "Upload progress", nullptr},
    // Named by its own text, the result, so that a screen reader reads the result itself.
    {"resultLabel", nullptr, "Result of the last upload"},
};

// Reading order. The close button comes last, so that a stray key at the start cannot quit;
// the read-only package field is left to the mouse, its Search button fills it.
const char* const kTabOrder[] = {
    "ipAddressEdit", "searchButton", "portEdit",   "userEdit",    "passwordEdit",
    "packageButton", "startButton",  "outputList", "closeButton",
};

// Return in one of these presses "Start"; click() does nothing while "Start" is disabled.
const char* const kReturnFields[] = {"ipAddressEdit", "portEdit", "userEdit", "passwordEdit",
                                     "packageFileEdit"};

QWidget* child(QWidget& window, const char* name) {
    return window.findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

QLabel* labelWithText(QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace

void setUpAccessibility(QWidget& window) {
    // A frameless window shows no title; task switchers and screen readers still read it.
    window.setWindowTitle(QStringLiteral("WebUI Installation für Linux"));

    for (const LabelledField& field : kLabelledFields) {
        QWidget* widget = child(window, field.object);
        if (!widget)
            continue;
        const QString text = QString::fromUtf8(field.label);
        widget->setAccessibleName(text);
        if (QLabel* label = labelWithText(window, text))
            label->setBuddy(widget);
    }
    for (const OwnName& own : kOwnNames) {
        QWidget* widget = child(window, own.object);
        if (!widget)
            continue;
        if (own.name)
            widget->setAccessibleName(QString::fromUtf8(own.name));
        if (own.description)
            widget->setAccessibleDescription(QString::fromUtf8(own.description));
    }

    // Outside a dialog Qt presses a focused button on Space only; Return then does nothing.
    for (QPushButton* button : window.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        button->setAutoDefault(true);
    if (QWidget* packageFile = child(window, "packageFileEdit"))
        packageFile->setFocusPolicy(Qt::ClickFocus);

    QWidget* previous = nullptr;
    for (const char* name : kTabOrder) {
        QWidget* widget = child(window, name);
        if (!widget)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }

    auto* start = qobject_cast<QAbstractButton*>(child(window, "startButton"));
    for (const char* name : kReturnFields) {
        auto* edit = qobject_cast<QLineEdit*>(child(window, name));
        if (edit && start)
            QObject::connect(edit, &QLineEdit::returnPressed, start, &QAbstractButton::click);
    }

    // Qt would start in the first widget made, the close button.
    if (QWidget* address = child(window, "ipAddressEdit"))
        address->setFocus(Qt::OtherFocusReason);
}

void setUpSearchList(QListWidget& list) {
    list.setAccessibleName(QStringLiteral("Cameras found"));
    list.setFocus(Qt::OtherFocusReason);
    // Qt makes the first entry current on focus without highlighting it; Return and "OK" take
    // the current entry, so it is highlighted too. Only with nothing selected: Ctrl with the
    // arrows moves the current entry past a selection without changing it.
    QObject::connect(&list, &QListWidget::currentItemChanged, &list,
                     [&list](QListWidgetItem* current) {
                         if (current && list.selectedItems().isEmpty())
                             current->setSelected(true);
                     });
}
