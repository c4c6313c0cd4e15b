// The window's reading of the uploader's standard error: progress and waiting lines out, every
// other byte on to the debug channel, a piece that may still grow into a line held.
#include "check.h"

#include "uploadjob.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The split works line by line: a stretch split at a line feed gives what its two halves give.
void checkSplit(const QByteArray& bytes) {
    const ErrorOutput output = splitErrorOutput(bytes);
    FUZZ_CHECK(!output.held.contains('\n'));
    FUZZ_CHECK(bytes.endsWith(output.held));
    FUZZ_CHECK(output.other.size() + output.held.size() <= bytes.size());

    QList<progress_channel::Line> progress;
    QByteArray other;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', from);
        const qsizetype end = feed < 0 ? bytes.size() : feed + 1;
        const QByteArray line = bytes.mid(from, end - from);
        const ErrorOutput one = splitErrorOutput(line);
        // A whole line is one progress line or passes unchanged; only a last piece is held.
        FUZZ_CHECK(one.progress.size() <= 1);
        if (feed >= 0) {
            FUZZ_CHECK(one.held.isEmpty());
            FUZZ_CHECK(one.progress.isEmpty() ? one.other == line : one.other.isEmpty());
        } else {
            FUZZ_CHECK(one.progress.isEmpty());
            FUZZ_CHECK(one.other.isEmpty() != one.held.isEmpty());
            FUZZ_CHECK(one.held == output.held);
        }
        progress << one.progress;
        other += one.other;
        from = end;
    }
    FUZZ_CHECK(progress == output.progress);
    FUZZ_CHECK(other == output.other);
    for (const progress_channel::Line& line : output.progress) {
        const int percent = progressPercent(line.sent, line.total);
        FUZZ_CHECK(percent >= 0 && percent <= 100);
        FUZZ_CHECK(line.kind == progress_channel::Line::Kind::Progress ||
                   (line.sent == 0 && line.total == 0));
        FUZZ_CHECK(line.kind == progress_channel::Line::Kind::Back || line.seconds == 0);
    }
}

} // namespace

// Input: one cut count byte, the arrival sizes as bytes, then the uploader's error output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1 + cuts,
                           qsizetype(size - 1 - cuts));
    checkSplit(bytes);

    ErrorLines once;
    ErrorOutput whole = once.feed(bytes);
    FUZZ_CHECK(whole.held.isEmpty());
    whole.other += once.finish();
    FUZZ_CHECK(once.finish().isEmpty());
    // Without a progress line every byte goes on unchanged.
    if (whole.progress.isEmpty())
        FUZZ_CHECK(whole.other == bytes);

    // Whatever the arrivals, the window shows the same lines and hands on the same bytes.
    ErrorLines lines;
    QList<progress_channel::Line> progress;
    QByteArray other;
    qsizetype at = 0;
    for (std::size_t i = 0; i <= cuts; ++i) {
        const qsizetype next = i < cuts ? std::min(bytes.size(), at + data[1 + i]) : bytes.size();
        const ErrorOutput output = lines.feed(bytes.mid(at, next - at));
        FUZZ_CHECK(output.held.isEmpty());
        progress << output.progress;
        other += output.other;
        at = next;
    }
    other += lines.finish();
    FUZZ_CHECK(progress == whole.progress);
    FUZZ_CHECK(other == whole.other);
    return 0;
}
