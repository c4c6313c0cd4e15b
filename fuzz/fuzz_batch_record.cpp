// The record of an unfinished batch as the window reads it at its start: any bytes are Torn,
// Foreign or a record whose bytes read back as the same record.
#include "check.h"

#include "batchrecord.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const RecordRead read = parseRecord(bytes);
    if (read.status != RecordRead::Status::Found) {
        FUZZ_CHECK(read.status == RecordRead::Status::Torn ||
                   read.status == RecordRead::Status::Foreign);
        return 0;
    }
    FUZZ_CHECK(!read.record.rows.isEmpty());
    FUZZ_CHECK(read.record.atOnce >= 1 && read.record.atOnce <= kMaxAtOnce);
    const QByteArray again = recordBytes(read.record);
    const RecordRead reread = parseRecord(again);
    FUZZ_CHECK(reread.status == RecordRead::Status::Found);
    FUZZ_CHECK(recordBytes(reread.record) == again);
    // The question and the rows shown again are made from any record that was taken.
    FUZZ_CHECK(resumeQuestion(read.record).endsWith(QLatin1String(". Resume it?")));
    FUZZ_CHECK(resumedRows(read.record.rows).size() == read.record.rows.size());
    return 0;
}
