// Text patterns for tests: POSIX extended regular expressions (no \d; use
// [0-9]). The C library's matcher, because <regex> drowns the optimised
// sanitizer build in false -Wmaybe-uninitialized warnings, which would hide
// a real one.
#pragma once

#include <regex.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::testing {

// A match: the whole of it and each group, with where it stands.
struct PatternMatch {
    std::vector<std::string> groups;  // [0] the whole match
    size_t begin = 0;                 // in the searched text
    size_t end = 0;
    const std::string& operator[](size_t index) const { return groups.at(index); }
};

// The first match of `pattern` at or after `from` in `text`.
inline std::optional<PatternMatch> pattern_search(const std::string& text,
                                                  const std::string& pattern, size_t from = 0) {
    regex_t compiled;
    if (from > text.size() || regcomp(&compiled, pattern.c_str(), REG_EXTENDED) != 0) {
        return std::nullopt;
    }
    std::vector<regmatch_t> spans(compiled.re_nsub + 1);
    // Not at the start of a line when the search starts inside the text.
    const int flags = from > 0 ? REG_NOTBOL : 0;
    const bool found =
        regexec(&compiled, text.c_str() + from, spans.size(), spans.data(), flags) == 0;
    regfree(&compiled);
    if (!found) {
        return std::nullopt;
    }
    PatternMatch match;
    match.begin = from + static_cast<size_t>(spans[0].rm_so);
    match.end = from + static_cast<size_t>(spans[0].rm_eo);
    for (const regmatch_t& span : spans) {
        match.groups.push_back(span.rm_so < 0
                                   ? std::string()
                                   : text.substr(from + static_cast<size_t>(span.rm_so),
                                                 static_cast<size_t>(span.rm_eo - span.rm_so)));
    }
    return match;
}

// Whether `pattern` matches the whole of `text`.
inline std::optional<PatternMatch> pattern_match(const std::string& text,
                                                 const std::string& pattern) {
    std::optional<PatternMatch> match = pattern_search(text, "^(" + pattern + ")$");
    if (match) {
        match->groups.erase(match->groups.begin() + 1);  // the group added here
    }
    return match;
}

inline bool pattern_matches(const std::string& text, const std::string& pattern) {
    return pattern_match(text, pattern).has_value();
}

inline bool pattern_found(const std::string& text, const std::string& pattern) {
    return pattern_search(text, pattern).has_value();
}

// How many matches follow each other through `text`, none overlapping.
inline size_t pattern_count(const std::string& text, const std::string& pattern) {
    size_t count = 0;
    size_t from = 0;
    while (std::optional<PatternMatch> match = pattern_search(text, pattern, from)) {
        ++count;
        from = match->end > match->begin ? match->end : match->end + 1;
        if (from > text.size()) {
            break;
        }
    }
    return count;
}

// How many times the plain text `what` stands in `text`, overlaps counted.
inline size_t text_count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// `text` as a pattern that matches exactly it.
inline std::string pattern_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::string_view("[](){}.*+?^$\\|").find(c) != std::string_view::npos) {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace sim::testing
