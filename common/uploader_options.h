#pragma once
// The uploader's option letters, said once: its scan reads them, and the job check reads them to
// refuse a value that the scan would take for an option. Plain C++, so that the uploader can read
// it too.

#include <cstddef>
#include <optional>
#include <string_view>

namespace uploader_options {

// The parameters a letter's next word sets.
enum class Parameter { Port, Ip, Model, Path, User, Password };

struct ValueOption {
    char letter;
    Parameter parameter;
};

inline constexpr ValueOption kValueOptions[] = {
    {'p', Parameter::Port}, {'i', Parameter::Ip},   {'m', Parameter::Model},
    {'f', Parameter::Path}, {'u', Parameter::User}, {'P', Parameter::Password},
};

// Anywhere in an option word: the help, and nothing after it is read.
inline constexpr char kHelpLetter = 'h';

// Switches of the whole word only, so that a value such as "-Secret" turns none of them on.
inline constexpr std::string_view kPasswordFromInput = "-S";
inline constexpr std::string_view kProgressLines = "-G";
inline constexpr std::string_view kWatch = "-W";
inline constexpr std::string_view kSwitches[] = {kPasswordFromInput, kProgressLines, kWatch};

constexpr std::optional<Parameter> parameterOf(char letter) {
    for (const ValueOption& option : kValueOptions) {
        if (option.letter == letter)
            return option.parameter;
    }
    return std::nullopt;
}

// A word the scan looks at letter by letter: a dash and at least one more character.
constexpr bool isOptionWord(std::string_view word) {
    return word.size() >= 2 && word[0] == '-';
}

// Whether the scan would take `word` as one of its options: a switch, or an option word with a
// letter that takes the next word or prints the help. Such a value moves the others or ends the
// run with the help.
constexpr bool readAsOption(std::string_view word) {
    if (!isOptionWord(word))
        return false;
    for (std::string_view s : kSwitches) {
        if (word == s)
            return true;
    }
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] == kHelpLetter || parameterOf(word[i]))
            return true;
    }
    return false;
}

} // namespace uploader_options
