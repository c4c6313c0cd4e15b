// A stream in memory that stands for standard output, a terminal or the progress lines;
// shared by the uploader's tests and its command-line fuzz target.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

class MemoryFile {
public:
    MemoryFile() : file_(open_memstream(&buffer_, &size_)) {}
    ~MemoryFile() {
        close();
        std::free(buffer_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* file() const { return file_; }
    // Closes the stream: what was written, all of it.
    std::string text() {
        close();
        return std::string(buffer_, size_);
    }

private:
    void close() {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};
