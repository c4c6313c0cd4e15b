#pragma once

class QListWidget;
class QWidget;

// Names and descriptions for assistive technology, the order of the Tab key, the first focus
// and Return in the fields, for the main window once all its widgets exist. The widgets are
// found by their object names, the labels by their texts.
void setUpAccessibility(QWidget& window);

// The name of the search dialog's list, the keyboard focus on it, and its current entry always
// highlighted, since Return and "OK" take that one.
void setUpSearchList(QListWidget& list);
