/*
 * Turns address words and the text of camera files into CameraEntry values, then merges them into
 * a list with one entry per address and port. parseCameraFile hands each line to the JSON or the
 * plain-text parser, and both send the address through parseAddressWord, which writes address and
 * port in one normal form. mergeCameras depends on that form, because it compares the two as text.
 * A parser reports failure as false with the reason in *error; parseCameraFile puts the source and
 * line number in front of it.
 */
#include "cameras.h"

#include "camera_series.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace updatecli {

namespace {

// Four decimal parts of at most three digits, each at most 255; no sign, no blank.
bool dottedQuad(const QString& text) {
    // The split keeps empty parts, so "1..2.3" also gives four; the loop below refuses the empty
    // one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // Three digits at most keep value at 999 or less, so the sum below cannot overflow.
        if (part.isEmpty() || part.size() > 3)
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

// Null gives an empty text. The length is passed along, so the name need not end in a zero byte.
QString seriesText(const series::CameraSeries* s) {
    return s ? QString::fromLatin1(s->name.data(), qsizetype(s->name.size())) : QString();
}

bool seriesWord(const QString& word, const series::CameraSeries** found, QString* error) {
    *found = series::byName(word.toStdString());
    if (!*found)
        *error = QStringLiteral("the series is VGA or HD, not '%1'").arg(word);
    return *found != nullptr;
}

// "-" stands for none in ipcamera-find's lines.
QString findWord(const QString& word) {
    return word == QLatin1String("-") ? QString() : word;
}

// The address is read first, since it may bring a port that "port" is then compared with. On false
// the entry may be half filled; parseCameraFile drops it.
bool parseJsonLine(const QByteArray& line, CameraEntry* entry, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object (%1)").arg(parseError.errorString());
        return false;
    }
    const QJsonObject object = document.object();
    const QJsonValue address = object.value(QLatin1String("address"));
    if (!address.isString()) {
        *error = QStringLiteral("no \"address\" text");
        return false;
    }
    if (!parseAddressWord(address.toString(), entry, error))
        return false;
    const QJsonValue port = object.value(QLatin1String("port"));
    if (!port.isUndefined() && !port.isNull()) {
        // Text such as "80" in quotes is refused by isDouble, and 80.5 by the comparison with the
        // whole number.
        const int number = port.toInt(-1);
        if (!port.isDouble() || number < 1 || number > 65535 || port.toDouble() != number) {
            *error = QStringLiteral("\"port\" is a number from 1 to 65535");
            return false;
        }
        if (!entry->port.isEmpty() && entry->port != QString::number(number)) {
            *error = QStringLiteral("\"address\" and \"port\" name two ports");
            return false;
        }
        entry->port = QString::number(number);
    }
    const QJsonValue seriesValue = object.value(QLatin1String("series"));
    if (!seriesValue.isUndefined() && !seriesValue.isNull()) {
        if (!seriesValue.isString()) {
            *error = QStringLiteral("\"series\" is \"VGA\" or \"HD\"");
            return false;
        }
        if (!seriesWord(seriesValue.toString(), &entry->series, error))
            return false;
    }
    // Both fields follow one rule: a missing key or null leaves the field empty, and another type
    // than text is an error.
    const struct {
        const char* key;
        QString* field;
    } texts[] = {{"hostname", &entry->hostName}, {"interface", &entry->interfaceName}};
    for (const auto& text : texts) {
        const QJsonValue value = object.value(QLatin1String(text.key));
        if (value.isString()) {
            *text.field = value.toString();
        } else if (!value.isUndefined() && !value.isNull()) {
            *error = QStringLiteral("\"%1\" is a text or null").arg(QLatin1String(text.key));
            return false;
        }
    }
    return true;
}

bool parseTextLine(const QString& line, CameraEntry* entry, QString* error) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
    // The word count alone chooses the form. Three words fit none, as a find line has both host
    // and interface.
    if (words.size() != 1 && words.size() != 2 && words.size() != 4) {
        *error = QStringLiteral("%1 words; a camera line is ADDRESS[:PORT] [SERIES] or an "
                                "ipcamera-find line (ADDRESS SERIES HOST IFACE)")
                     .arg(words.size());
        return false;
    }
    if (!parseAddressWord(words.at(0), entry, error))
        return false;
    if (words.size() >= 2 && !seriesWord(words.at(1), &entry->series, error))
        return false;
    if (words.size() == 4) {
        entry->hostName = findWord(words.at(2));
        entry->interfaceName = findWord(words.at(3));
    }
    return true;
}

} // namespace

// The entry is written only after the last check, so a refused word leaves it untouched. Series
// and names are not changed here.
bool parseAddressWord(const QString& word, CameraEntry* entry, QString* error) {
    QString address = word;
    QString port;
    const qsizetype colon = word.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        address = word.left(colon);
        port = word.mid(colon + 1);
        bool ok = port.size() <= 5 && !port.isEmpty();
        for (const QChar c : port)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // Five digits always fit an int. Zero stands for malformed text as well, so one range
        // check refuses both.
        const int number = ok ? port.toInt() : 0;
        if (number < 1 || number > 65535) {
            *error = QStringLiteral("'%1': the port is a number from 1 to 65535").arg(word);
            return false;
        }
        // "0080" becomes "80", so that equal ports are equal as text.
        port = QString::number(number);
    }
    if (!dottedQuad(address)) {
        *error = QStringLiteral("'%1' is no IPv4 address (ADDRESS[:PORT])").arg(word);
        return false;
    }
    const int first = address.section(QLatin1Char('.'), 0, 0).toInt();
    // Neither "this network" nor multicast or broadcast: no camera has such an address.
    if (first == 0 || first >= 224) {
        *error = QStringLiteral("'%1' is no camera's address").arg(word);
        return false;
    }
    // Written as numbers: "010" and "10" are one camera.
    QStringList parts;
    for (const QString& part : address.split(QLatin1Char('.')))
        parts << QString::number(part.toInt());
    entry->address = parts.join(QLatin1Char('.'));
    entry->port = port;
    return true;
}

// The result holds either the cameras or an error: the first wrong line clears what was read
// before it.
CamerasParse parseCameraFile(const QByteArray& text, const QString& source) {
    CamerasParse result;
    // A newline at the end gives one more, empty line, which is passed over. Empty lines stay in
    // the list, so i + 1 is the line number.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines.at(i);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A new entry for each line, so that nothing carries over from the line before.
        CameraEntry entry;
        QString error;
        const bool ok = line.startsWith(QLatin1Char('{')) ? parseJsonLine(raw, &entry, &error)
                                                          : parseTextLine(line, &entry, &error);
        if (!ok) {
            result.cameras.clear();
            result.error = QStringLiteral("%1:%2: %3").arg(source).arg(i + 1).arg(error);
            return result;
        }
        result.cameras.append(entry);
    }
    return result;
}

CameraList mergeCameras(const QList<CameraEntry>& given, const series::CameraSeries* fallback) {
    CameraList list;
    for (const CameraEntry& entry : given) {
        // Points into list.cameras, so it may be used only before the append below, which can move
        // the elements.
        const CameraEntry* listed = nullptr;
        for (const CameraEntry& kept : list.cameras) {
            if (kept.address == entry.address && kept.port == entry.port)
                listed = &kept;
        }
        const QString label =
            entry.port.isEmpty() ? entry.address : entry.address + QLatin1Char(':') + entry.port;
        if (listed) {
            // Names the series that is kept: VGA first and HD later gives "as VGA". Repeats are
            // handled before the series check, so a repeat without a series is no error.
            list.notes << QStringLiteral("%1 is given again; it is updated once, as %2")
                              .arg(label, seriesText(listed->series ? listed->series : fallback));
            continue;
        }
        CameraEntry camera = entry;
        if (!camera.series)
            camera.series = fallback;
        // Neither the entry nor the caller gave a series. The whole list is cleared, so no part of
        // it can be taken for complete.
        if (!camera.series) {
            list.error =
                QStringLiteral("%1: no series; give it beside the address or with --series")
                    .arg(label);
            list.cameras.clear();
            return list;
        }
        list.cameras.append(camera);
    }
    return list;
}

} // namespace updatecli
