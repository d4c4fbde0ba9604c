// Test sink of the stack's log: every line LogV receives, kept for the test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim::matter {

struct LoggedLine {
    std::string module;
    uint8_t category;
    std::string text;
};

const std::vector<LoggedLine>& logged_lines();
// True when a line's text contains `text` (and, if given, has `category`).
bool logged(const std::string& text, int category = -1);
void clear_logged_lines();

}  // namespace sim::matter
