// The standard-streams guard: every closed one of 0, 1 and 2 becomes /dev/null, an open one
// stays what it was. Each case runs in a child, as the descriptors are the process's own.
#include "standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

bool isDevNull(int fd) {
    struct stat fdStat {};
    struct stat nullStat {};
    return ::fstat(fd, &fdStat) == 0 && ::stat("/dev/null", &nullStat) == 0 &&
           S_ISCHR(fdStat.st_mode) && fdStat.st_rdev == nullStat.st_rdev;
}

// What the child found, one bit each: 1 the guard failed, 2 << fd the descriptor is wrong.
int runInChild(const std::vector<int>& closed, const std::string& pipeFile) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Descriptors left open are pointed at a file first, so that they are told apart.
        const int marker = ::open(pipeFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(marker, fd);
        ::close(marker);
        for (int fd : closed)
            ::close(fd);
        int found = openStandardStreams() ? 0 : 1;
        for (int fd = 0; fd <= 2; ++fd) {
            bool wasClosed = false;
            for (int c : closed)
                wasClosed = wasClosed || c == fd;
            const bool readable = (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
            const bool right = wasClosed ? isDevNull(fd) && (fd == 0) == readable : !isDevNull(fd);
            if (!right)
                found |= 2 << fd;
        }
        ::_exit(found);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(StandardStreams, OpensDevNullOnEveryClosedOneAndOnlyThere) {
    const std::vector<std::vector<int>> cases = {
        {}, {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 2}, {0, 1, 2},
    };
    char folder[] = "/tmp/standard-streams-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/open";
    for (const auto& closed : cases) {
        std::string name = "closed:";
        for (int fd : closed)
            name += " " + std::to_string(fd);
        SCOPED_TRACE(name);
        EXPECT_EQ(runInChild(closed, file), 0);
    }
    ::unlink(file.c_str());
    ::rmdir(folder);
}

} // namespace
