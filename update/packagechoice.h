#pragma once

#include <QString>

// The filters of the package dialog: the single filter of the package type a search set, or,
// with none set (a camera typed in), "Camera packages (*.bin *.pkg)" first and the two single
// filters after it, in the ";;" form of QFileDialog.
QString packageDialogFilters(const QString& packageType);

// The package type a chosen file's extension stands for, in any letter case: "bin" or "pkg";
// empty for any other file.
QString packageTypeOfPath(const QString& path);

// The box's text for a file of another kind: which two kinds are taken, and for which series.
QString refusedPackageText(const QString& path);
