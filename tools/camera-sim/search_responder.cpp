#include "search_responder.h"

// Placeholder until the search answers are written.
SearchResponder::~SearchResponder() = default;

bool SearchResponder::open(const SearchResponderOptions& options, std::string* error) {
    options_ = options;
    if (error)
        error->clear();
    return true;
}

void SearchResponder::run(const std::atomic<bool>&) {}
