#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

class QWidget;

// Types the texts into the window's line edits, found by object name, in the order given.
// The result names the first edit that is missing; it is empty when all were there.
QString fillFields(QWidget& window, std::initializer_list<std::pair<const char*, QString>> fields);
