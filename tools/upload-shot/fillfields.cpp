/*
 * Looks up and fills the edits one by one, so those before a missing edit already hold their new
 * text when its name is returned.
 */
#include "fillfields.h"

#include <QLineEdit>
#include <QWidget>

QString fillFields(QWidget& window, std::initializer_list<std::pair<const char*, QString>> fields) {
    for (const auto& [name, text] : fields) {
        auto* edit = window.findChild<QLineEdit*>(QLatin1String(name));
        if (!edit) {
            return QLatin1String(name);
        }
        edit->setText(text);
    }
    return QString();
}
