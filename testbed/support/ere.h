/*
** POSIX extended regular expressions for the test suites (regcomp and
** regexec with REG_EXTENDED): matching, the sub-matches of the first
** match, and replacing every match. Compiled once here, so a suite that
** checks a line's form costs no template code of its own.
**
** The expressions are the C library's ERE: no \d, \s or \w (write [0-9],
** [[:space:]], [[:alnum:]_]), no non-greedy repetition, and '.' matches a
** newline too. A search finds the leftmost match; anchor it with ^...$ to
** match the whole text. An expression that does not compile throws
** std::invalid_argument naming it, so a typo fails the test instead of
** matching nothing.
*/
#ifndef DVZ_TESTBED_ERE_H
#define DVZ_TESTBED_ERE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

/* True when ere matches somewhere in text. */
bool ere_search(std::string_view text, const char *ere);

/* The leftmost match of ere in text: [0] the whole match, [i] what
** sub-expression i matched ("" where it took no part); nullopt when ere
** matches nowhere. */
std::optional<std::vector<std::string>> ere_groups(std::string_view text, const char *ere);

/* text with every match of ere replaced by with (an empty match is
** replaced too, and the scan moves on one byte after it). */
std::string ere_replace(std::string_view text, const char *ere, std::string_view with);

}  // namespace testbed

#endif
