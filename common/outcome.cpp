/*
 * Puts the seconds into an outcome's text and, through resultLine, which builds on that, marks
 * failures for a reader.
 */
#include "outcome.h"

namespace outcome {

std::string resultText(const Outcome& o, unsigned long long seconds) {
    std::string text(o.resultText);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(seconds));
    return text;
}

std::string resultLine(const Outcome& o, unsigned long long seconds) {
    std::string text = resultText(o, seconds);
    if (o.success)
        return text;
    // Only ASCII A to Z is lowered, independent of the locale.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "Failed: " + text;
}

} // namespace outcome
