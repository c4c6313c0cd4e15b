#include "noticebox.h"

#include "application.h"
#include "uploadercopy.h"

#include <QMessageBox>

// Two boxes on a failed extraction (copy, then permissions): kept as cameras' users know it;
// pinned by test ExtractionTest::noPrivateFolder.
void reportNotice(const UploaderNotice& notice) {
    const QString text = writeNoticeLine(notice);
    // After an end signal nobody may be there to close a box, and the program must end.
    if (notice.failure && !endRequestedBySignal()) {
        QMessageBox box;
        box.setText(text);
        box.exec();
    }
}
