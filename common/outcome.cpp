#include "outcome.h"

namespace outcome {

namespace {

std::string withSeconds(std::string_view words, unsigned long long seconds) {
    std::string text(words);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(seconds));
    return text;
}

} // namespace

std::string resultText(const Outcome& o, unsigned long long seconds) {
    return withSeconds(o.resultText, seconds);
}

const Outcome* byName(std::string_view name) {
    for (const Outcome* o : kAll) {
        if (o->name == name)
            return o;
    }
    for (const Outcome* o : kBatchOnly) {
        if (o->name == name)
            return o;
    }
    return nullptr;
}

std::string resultLine(const Outcome& o, unsigned long long seconds) {
    if (o.success)
        return withSeconds(o.sentence.empty() ? o.resultText : o.sentence, seconds);
    std::string text = resultText(o, seconds);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "Failed: " + text;
}

} // namespace outcome
