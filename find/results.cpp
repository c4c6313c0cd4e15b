/*
 * Turns the answers of a search into the text that is printed. listedCameras sorts them and drops
 * repeats, runFind then fills in host name and MAC, and cameraLine or cameraJson formats each row.
 * An empty string stands for "not known" throughout, and becomes "-" in a line and null in JSON.
 */
#include "results.h"

#include "camerasearch.h"
#include "series_text.h"

#include <algorithm>

namespace find {

namespace {

// Keeps the columns countable for a script that splits at blanks: "front door" becomes
// "front?door". The category test catches control characters that isSpace() does not, such as
// escape.
QString oneWord(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("-");
    QString word = text;
    for (QChar& c : word) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return word;
}

QString jsonString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString jsonValue(const QString& text) {
    return text.isEmpty() ? QStringLiteral("null") : jsonString(text);
}

} // namespace

// The highest byte comes first: 0xC6120101 gives 198.18.1.1. runFind also looks up the neighbour
// table with this text.
QString addressText(quint32 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xff)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

QList<FoundCamera> listedCameras(const QList<FoundCamera>& answers) {
    QList<FoundCamera> cameras = answers;
    // Stable: of two answers of one camera and series, the first one stays first.
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const FoundCamera& a, const FoundCamera& b) {
                         if (a.address != b.address)
                             return a.address < b.address;
                         return a.series == series::Id::Vga && b.series == series::Id::Hd;
                     });
    // std::unique drops only adjacent repeats, so it relies on the sort above using the same two
    // fields. One address with both series keeps two rows.
    cameras.erase(std::unique(cameras.begin(), cameras.end(),
                              [](const FoundCamera& a, const FoundCamera& b) {
                                  return a.address == b.address && a.series == b.series;
                              }),
                  cameras.end());
    return cameras;
}

QString cameraLine(const FoundCamera& camera) {
    return QStringList{addressText(camera.address), series::nameText(camera.series),
                       oneWord(camera.hostname), oneWord(camera.interfaceName)}
        .join(QLatin1Char(' '));
}

QString cameraJson(const FoundCamera& camera) {
    // A single arg() call with all the values replaces the markers in one pass, so a "%4" inside a
    // host name stays as it is.
    return QStringLiteral(
               "{\"address\":%1,\"series\":%2,\"hostname\":%3,\"interface\":%4,\"mac\":%5}")
        .arg(jsonString(addressText(camera.address)), jsonString(series::nameText(camera.series)),
             jsonValue(camera.hostname), jsonValue(camera.interfaceName), jsonValue(camera.mac));
}

QString noAnswerLine(const QStringList& askedInterfaces, const QStringList& failures,
                     const QList<unsigned>& ports) {
    // Every interface named, and only the ports of the series searched.
    return (QStringList{QStringLiteral("No camera answered.")} +
            discovery::noAnswerSentences(failures, discovery::listedText(askedInterfaces), ports))
        .join(QLatin1Char(' '));
}

} // namespace find
