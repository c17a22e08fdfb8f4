/*
** POSIX extended regular expressions for the test suites (ere.h). The text
** is given to regexec with REG_STARTEND, so it may hold zero bytes and
** need not be terminated.
*/
#include "ere.h"

#include <regex.h>

#include <stdexcept>

namespace testbed {
namespace {

/* A compiled expression, freed with its scope. */
class Compiled {
 public:
  explicit Compiled(const char *ere) {
    int status = regcomp(&re_, ere, REG_EXTENDED);
    if (status != 0) {
      char why[256];
      regerror(status, &re_, why, sizeof why);
      throw std::invalid_argument(std::string("bad regular expression \"") + ere + "\": " + why);
    }
  }
  ~Compiled() { regfree(&re_); }
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;

  size_t groups() const { return re_.re_nsub + 1; }

  /* The leftmost match in text[from, size): match[0..groups()) with
  ** offsets from text's start; false when there is none. */
  bool find(std::string_view text, size_t from, std::vector<regmatch_t> &match) const {
    match.assign(groups(), regmatch_t {-1, -1});
    match[0].rm_so = static_cast<regoff_t>(from);
    match[0].rm_eo = static_cast<regoff_t>(text.size());
    int flags = REG_STARTEND | (from > 0 ? REG_NOTBOL : 0);
    return regexec(&re_, text.data(), match.size(), match.data(), flags) == 0;
  }

 private:
  regex_t re_;
};

}  // namespace

bool ere_search(std::string_view text, const char *ere) {
  std::vector<regmatch_t> match;
  return Compiled(ere).find(text, 0, match);
}

std::optional<std::vector<std::string>> ere_groups(std::string_view text, const char *ere) {
  std::vector<regmatch_t> match;
  if (!Compiled(ere).find(text, 0, match)) return std::nullopt;
  std::vector<std::string> out;
  for (const regmatch_t &m : match)
    out.emplace_back(m.rm_so < 0 ? std::string_view()
                                 : text.substr(static_cast<size_t>(m.rm_so),
                                               static_cast<size_t>(m.rm_eo - m.rm_so)));
  return out;
}

std::string ere_replace(std::string_view text, const char *ere, std::string_view with) {
  Compiled re(ere);
  std::vector<regmatch_t> match;
  std::string out;
  size_t from = 0;
  while (from <= text.size() && re.find(text, from, match)) {
    size_t start = static_cast<size_t>(match[0].rm_so), end = static_cast<size_t>(match[0].rm_eo);
    out.append(text.substr(from, start - from)).append(with);
    if (end == start) {
      if (end < text.size()) out += text[end];
      ++end;
    }
    from = end;
  }
  if (from < text.size()) out.append(text.substr(from));
  return out;
}

}  // namespace testbed
