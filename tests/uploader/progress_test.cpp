#include "progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string meterOutput(void (*drive)(ProgressMeter&)) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* terminal = open_memstream(&buffer, &size);
    {
        ProgressMeter meter(4 * 1024 * 1024, terminal);
        drive(meter);
    }
    std::fclose(terminal);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

TEST(ProgressMeter, DrawsAtMostTenTimesASecondAndClearsItsLine) {
    const std::string out = meterOutput([](ProgressMeter& meter) {
        meter.add(1024 * 1024); // first piece: drawn
        for (int i = 0; i < 1000; ++i)
            meter.add(1024);                      // within 100 ms: not drawn
        meter.add(3 * 1024 * 1024 - 1000 * 1024); // the last byte: always drawn
    });
    std::size_t draws = 0;
    for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
        ++draws;
    // Two drawings, then the clearing "\r<blanks>\r".
    EXPECT_EQ(draws, 4u) << out;
    EXPECT_EQ(out.rfind("\r1.0 MiB / 4.0 MiB   25%", 0), 0u) << out;
    EXPECT_NE(out.find("\r4.0 MiB / 4.0 MiB  100%"), std::string::npos) << out;
    const std::string::size_type clear = out.rfind('\r', out.size() - 2);
    EXPECT_EQ(out.back(), '\r');
    EXPECT_EQ(out.find_first_not_of(' ', clear + 1), out.size() - 1) << "ends with blanks only";
}

TEST(ProgressMeter, SilentWithoutTerminal) {
    ProgressMeter meter(100, nullptr);
    meter.add(100); // must not touch any stream
    SUCCEED();
}

} // namespace
