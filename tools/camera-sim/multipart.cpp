/*
 * Splits a multipart/form-data body into parts while it streams in, turning buffered bytes into
 * partBegin, partData and partEnd calls on a listener. feed() appends a piece to pending_, and
 * process() consumes what it can decide on, leaving a possible start of a delimiter, an unfinished
 * delimiter line or an unfinished header block for the next piece. finish() has to follow the last
 * piece, since it alone tells a truncated body from one still arriving. Done and Bad are final
 * states, and faults are reported through state() and error().
 */
#include "multipart.h"

#include "http_request.h"

#include <cstring>

namespace camsim {

namespace {

// Parts with larger header blocks are refused; real ones are a few hundred bytes.
constexpr std::size_t kMaxPartHeaders = 16 * 1024;

std::size_t find(std::string_view haystack, std::string_view needle) {
    // memmem takes lengths, so zero bytes inside a binary package do not end the search.
    const void* hit = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data())
               : std::string_view::npos;
}

} // namespace

bool parseContentDisposition(std::string_view value, PartInfo* part) {
    return readHeaderParameters(value, "form-data",
                                [part](std::string_view key, std::string_view text) {
                                    // A repeated parameter overwrites the earlier one, so the last
                                    // wins.
                                    if (equalsNoCase(key, "name")) {
                                        part->name = std::string(text);
                                    } else if (equalsNoCase(key, "filename")) {
                                        part->filename = std::string(text);
                                        // Kept apart from the text, so that filename="" still
                                        // counts as a part with a file name.
                                        part->hasFilename = true;
                                    }
                                });
}

MultipartReader::MultipartReader(const std::string& boundary, PartListener& listener)
    : delimiter_("\r\n--" + boundary), listener_(listener) {
    // The first delimiter may open the body without a line break before it.
    pending_ = "\r\n";
}

void MultipartReader::feed(const char* data, std::size_t size) {
    if (state_ == State::Done || state_ == State::Bad)
        return; // an epilogue, or bytes after a fault, are not looked at
    // Joining the piece to the held-back bytes lets a delimiter cut in two, such as "\r\n-" and
    // "-X", be found whole.
    pending_.append(data, size);
    process();
}

void MultipartReader::finish() {
    if (state_ == State::Data) {
        // These bytes were held back as a possible delimiter start; with no more input they are
        // plain data. The listener gets its partEnd even though the reader then turns Bad, so
        // partEnd alone does not prove a complete part.
        if (!pending_.empty())
            listener_.partData(pending_.data(), pending_.size());
        pending_.clear();
        listener_.partEnd();
        fail("body ended inside a part");
    } else if (state_ != State::Done && state_ != State::Bad) {
        fail("body ended before the closing delimiter");
    }
}

void MultipartReader::fail(const char* why) {
    state_ = State::Bad;
    error_ = why;
    // Views into pending_ (rest, block) are stale after this, which is why callers return at once.
    pending_.clear();
}

void MultipartReader::process() {
    // Counts the bytes dealt with, so that the buffer is shifted once at the end and not after
    // each step.
    std::size_t used = 0;
    for (;;) {
        const std::string_view rest = std::string_view(pending_).substr(used);
        if (state_ == State::Preamble) {
            const std::size_t hit = find(rest, delimiter_);
            if (hit == std::string_view::npos) {
                // One byte less than a delimiter is kept: with boundary "X" the delimiter has 5
                // bytes, so of 12 bytes 8 are dropped and 4 stay.
                if (rest.size() >= delimiter_.size())
                    used += rest.size() - (delimiter_.size() - 1);
                break;
            }
            used += hit + delimiter_.size();
            state_ = State::Delimiter;
        } else if (state_ == State::Delimiter) {
            // Transport padding (blanks) may follow a delimiter before its line break.
            std::size_t i = 0;
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
                ++i;
            // Two bytes are needed to tell "--" from a line break; the padding is dropped and the
            // state stays for the next piece.
            if (rest.size() - i < 2) {
                used += i;
                break;
            }
            if (rest.compare(i, 2, "--") == 0) {
                state_ = State::Done;
                pending_.clear();
                return;
            }
            if (rest.compare(i, 2, "\r\n") != 0) {
                fail("delimiter not followed by a line break");
                return;
            }
            used += i + 2;
            state_ = State::Headers;
        } else if (state_ == State::Headers) {
            std::size_t end;
            std::size_t blockSize;
            // A line break right after the delimiter line means an empty header block, which the
            // search for a double line break would miss.
            if (rest.substr(0, 2) == "\r\n") {
                end = 2;
                blockSize = 0;
            } else {
                const std::size_t hit = rest.find("\r\n\r\n");
                // Measured as a piece cut right before the block's last byte would be, so that
                // the limit holds the same however the block arrives.
                if ((hit == std::string_view::npos ? rest.size() : hit + 3) > kMaxPartHeaders) {
                    fail("part headers too large");
                    return;
                }
                if (hit == std::string_view::npos)
                    break;
                end = hit + 4;
                // The last header line keeps its own line break, and the empty line is left out.
                blockSize = hit + 2;
            }
            if (!parseHeaders(rest.substr(0, blockSize)))
                return;
            used += end;
            state_ = State::Data;
        } else if (state_ == State::Data) {
            const std::size_t hit = find(rest, delimiter_);
            if (hit == std::string_view::npos) {
                // Hold back what could be the start of a delimiter split across pieces.
                if (rest.size() >= delimiter_.size()) {
                    const std::size_t safe = rest.size() - (delimiter_.size() - 1);
                    // The pointer leads into pending_ and holds during the call only; a listener
                    // that needs the bytes later must copy them.
                    listener_.partData(rest.data(), safe);
                    used += safe;
                }
                break;
            }
            if (hit > 0)
                listener_.partData(rest.data(), hit);
            // Called before the bytes after the delimiter are checked, so a fault there comes
            // after the part has ended.
            listener_.partEnd();
            used += hit + delimiter_.size();
            state_ = State::Delimiter;
        } else {
            break;
        }
    }
    if (state_ != State::Bad)
        pending_.erase(0, used);
}

bool MultipartReader::parseHeaders(std::string_view block) {
    PartInfo part;
    bool disposition = false;
    std::size_t pos = 0;
    while (pos < block.size()) {
        const std::size_t end = block.find("\r\n", pos);
        const std::string_view line = block.substr(pos, end - pos);
        pos = end == std::string_view::npos ? block.size() : end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            fail("malformed part header");
            return false;
        }
        // Other headers are skipped, but they still need a name and a colon.
        if (equalsNoCase(trim(line.substr(0, colon)), "Content-Disposition")) {
            if (!parseContentDisposition(trim(line.substr(colon + 1)), &part)) {
                fail("part is not form-data");
                return false;
            }
            disposition = true;
        }
    }
    if (!disposition) {
        fail("part without Content-Disposition");
        return false;
    }
    listener_.partBegin(part);
    return true;
}

} // namespace camsim
