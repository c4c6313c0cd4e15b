/*
 * Turns channel lines into text and back. parse and mayBecomeLine walk one table of forms part by
 * part: parse demands that a form uses up the whole text, while mayBecomeLine also accepts text
 * that stops partway. format does not use the table but spells out each kind in a switch, so a new
 * kind needs both a row and a case. Nothing is kept between calls.
 */
#include "progress_channel.h"

#include <algorithm>
#include <cstdint>

namespace progress_channel {

namespace {

// 64 bits need at most 20 decimal digits.
constexpr std::size_t kMaxDigits = 20;

// One part of a line's grammar: a literal text, or a decimal number where text is empty.
struct Part {
    std::string_view text;
    bool isNumber() const { return text.empty(); }
};

constexpr Part kNumber{};
constexpr Part kBlank{" "};

struct Form {
    Line::Kind kind;
    Part parts[5];
    // How many parts are in use. The unused ones are empty and would otherwise read as numbers.
    std::size_t count;
};

// Every line the channel carries, as parse and mayBecomeLine read it.
const Form kForms[] = {
    {Line::Kind::Progress, {{kProgress}, kBlank, kNumber, kBlank, kNumber}, 5},
    {Line::Kind::Waiting, {{kWaiting}}, 1},
    {Line::Kind::Watching, {{kWatching}}, 1},
    {Line::Kind::Restarting, {{kRestarting}}, 1},
    {Line::Kind::Back, {{kBack}, kBlank, kNumber}, 3},
};

std::size_t leadingDigits(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    return digits;
}

// A number of 1 to 20 digits within 64 bits.
bool toNumber(std::string_view digits, std::uint64_t* value) {
    if (digits.empty() || digits.size() > kMaxDigits)
        return false;
    std::uint64_t number = 0;
    for (char c : digits) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checked before multiplying, so nothing wraps. After 1844674407370955161 a digit 5
        // reaches exactly the 64-bit maximum and passes; a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

} // namespace

std::string format(const Line& line) {
    switch (line.kind) {
    case Line::Kind::Progress:
        return std::string(kProgress) + " " + std::to_string(line.sent) + " " +
               std::to_string(line.total);
    case Line::Kind::Waiting:
        return std::string(kWaiting);
    case Line::Kind::Watching:
        return std::string(kWatching);
    case Line::Kind::Restarting:
        return std::string(kRestarting);
    case Line::Kind::Back:
        return std::string(kBack) + " " + std::to_string(line.seconds);
    }
    return std::string();
}

std::optional<Line> parse(std::string_view text) {
    for (const Form& form : kForms) {
        std::string_view rest = text;
        // Room for two numbers, the most a form has now; a form with three needs a larger array.
        std::uint64_t numbers[2] = {0, 0};
        std::size_t numbersTaken = 0;
        bool matched = true;
        for (std::size_t i = 0; i < form.count && matched; ++i) {
            const Part& part = form.parts[i];
            if (part.isNumber()) {
                const std::size_t digits = leadingDigits(rest);
                // No digits means an empty number, which toNumber refuses, so "back " or a doubled
                // blank does not match.
                matched = toNumber(rest.substr(0, digits), &numbers[numbersTaken++]);
                rest.remove_prefix(digits);
            } else {
                matched = rest.substr(0, part.text.size()) == part.text;
                rest.remove_prefix(matched ? part.text.size() : 0);
            }
        }
        // Left-over text rules the form out: "back 12x" matches all three parts but leaves "x".
        if (!matched || !rest.empty())
            continue;
        Line line{form.kind};
        if (form.kind == Line::Kind::Progress) {
            line.sent = numbers[0];
            line.total = numbers[1];
        } else if (form.kind == Line::Kind::Back) {
            line.seconds = numbers[0];
        }
        return line;
    }
    return std::nullopt;
}

bool mayBecomeLine(std::string_view piece) {
    for (const Form& form : kForms) {
        std::string_view rest = piece;
        bool possible = true;
        // Set when the piece ends within this part or right at its end. Later parts then have
        // nothing to read, and the walk stops.
        bool grows = false;
        for (std::size_t i = 0; i < form.count && possible && !grows; ++i) {
            const Part& part = form.parts[i];
            if (part.isNumber()) {
                const std::size_t digits = leadingDigits(rest);
                // Only the syntax counts here: a number past 64 bits shows at the line feed.
                possible = digits <= kMaxDigits && (digits > 0 || rest.empty());
                grows = digits == rest.size();
                rest.remove_prefix(digits);
            } else {
                const std::size_t shared = std::min(rest.size(), part.text.size());
                possible = rest.substr(0, shared) == part.text.substr(0, shared);
                // "wait" and "waiting" both count as growing; "waitingx" is longer than the word,
                // leaves "x" and fails. An empty piece fits the first form at once.
                grows = rest.size() <= part.text.size();
                rest.remove_prefix(shared);
            }
        }
        if (possible && (grows || rest.empty()))
            return true;
    }
    return false;
}

} // namespace progress_channel
