// Perl-compatible regular expressions (libpcre2-8), the way the program
// uses them: one search, not anchored, case-sensitive, UTF-8 text.
//
// Threads: stateless, callable from any thread.
// Failures: a pattern that does not compile throws kova::Error with PCRE2's
// message and the offset; a subject without a match is not an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

// Searches `subject` for the first match of `pattern`. Without a match:
// nullopt. With one: the whole match at index 0, then each capture group (a
// group that took no part in the match, or matched nothing, gives "").
std::optional<std::vector<std::string>> RegexSearch(const std::string& pattern, const std::string& subject);

}  // namespace kova
