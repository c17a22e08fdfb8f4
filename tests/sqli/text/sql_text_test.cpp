/*
** The SQL text helpers: database references in their eight forms, the
** keyword table against the keyword list as the table's description
** prints it (scripts/keywords.txt), delimited identifiers, qualified
** references, old short forms, unfinished routine texts and collection
** literals. Character walks and case-blind comparisons under the UTF-8
** locale are checked against glibc's mbrtowc and towlower (C.utf8).
*/
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "generated_locales.h"
#include "locale_env.h"
#include "sqli_text.h"

namespace {

using oslib_test::CurrentLocale;

/* ---- Database references ------------------------------------------------------------------ */

struct DbenvRow {
  // Each row gives a reference, the result _gpdbenv must return, the database and server texts it
  // must leave and the two flags; in every row path is 1 just when the database text has a '/' at
  // or after index slash_form, so the leading '/' left by the //server/ form does not count, the
  // rule the UTF-8 test below checks the same way.
  const char *reference;
  int result;
  const char *database;
  const char *server;
  int path;
  int slash_form;
};

// Failing rows still fix what the outputs hold, for example "db@" leaves database "db" and an
// empty server, and "d@srvxyz" keeps "d" though its server does not fit.
TEST(DatabaseReference, SplitsTheEightFormsAndRefusesWhatDoesNotFit) {
  const DbenvRow rows[] = {
      {"stores", 0, "stores", "", 0, 0},
      {"stores@srv1", 0, "stores", "srv1", 0, 0},
      {"@srv1", 0, "", "srv1", 0, 0},
      {"/dir/stores", 0, "/dir/stores", "", 1, 0},
      {"dir/stores", 0, "dir/stores", "", 1, 0},
      {"/usr/db@srv", 0, "/usr/db", "srv", 1, 0},
      {"//srv/stores", 0, "/stores", "srv", 0, 1},
      {"//srv/dir/stores", 0, "/dir/stores", "srv", 1, 1},
      {"//srv", 0, "", "srv", 0, 1},
      {"//srv/", 0, "/", "srv", 0, 1},
      {"//", -1, "", "", 0, 1},
      {"///x", -1, "", "", 0, 1},
      {"db@", -1, "db", "", 0, 0},
      {"", -1, "", "", 0, 0},
      /* The database buffer holds 16: 16 bytes do not fit, 15 do. */
      {"abcdefghijklmnop", -1, "", "", 0, 0},
      {"abcdefghijklmno", 0, "abcdefghijklmno", "", 0, 0},
      {"abcdefghijklmnop@s", -1, "", "", 0, 0},
      {"abcdefghijklmno@s", 0, "abcdefghijklmno", "s", 0, 0},
      /* The server buffer holds 6: 5 bytes fit, 6 do not. */
      {"d@srvxy", 0, "d", "srvxy", 0, 0},
      {"d@srvxyz", -1, "d", "", 0, 0},
      {"//srvxyz/d", -1, "", "", 0, 1},
  };
  // path and slash start at 9 so that a row expecting 0 fails if _gpdbenv returns without writing
  // them.
  for (const DbenvRow &r : rows) {
    // These sizes are the limits the rows exercise: database[16] holds 15 bytes and the
    // terminator, server[6] holds 5 and the terminator.
    char server[6];
    char database[16];
    int32_t path = 9;
    int32_t slash = 9;
    EXPECT_EQ(
        _gpdbenv(r.reference, server, sizeof server, database, sizeof database, &path, &slash),
        r.result)
        << r.reference;
    EXPECT_STREQ(database, r.database) << r.reference;
    EXPECT_STREQ(server, r.server) << r.reference;
    EXPECT_EQ(path, r.path) << r.reference;
    EXPECT_EQ(slash, r.slash_form) << r.reference;
  }
  char server[6];
  char database[8];
  int32_t path = 0;
  int32_t slash = 0;
  // A null reference is refused with -1, like an empty one.
  EXPECT_EQ(_gpdbenv(nullptr, server, 6, database, 8, &path, &slash), -1);
}

/* ---- Keywords ------------------------------------------------------------------------------ */

struct KeywordList {
  // words keeps the lines before the "reserved:" line in file order; reserved keeps the lines
  // after it.
  std::vector<std::string> words;
  std::set<std::string> reserved;
};

// Blank lines and '#' lines are skipped; a missing file gives two empty lists, which the size
// checks of the next test then stop on.
KeywordList keyword_list() {
  KeywordList out;
  std::ifstream in(DVZ_SQLI_SCRIPTS "/keywords.txt");
  std::string line;
  bool reserved = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "reserved:") {
      reserved = true;
      continue;
    }
    if (reserved)
      out.reserved.insert(line);
    else
      out.words.push_back(line);
  }
  return out;
}

// Every listed word must be found at an entry holding the same text, with flag 1 just when the
// word is in the reserved list; the set of indices proves no two words share an entry.
TEST(Keywords, FindsEveryListedWordWithItsReservedFlag) {
  const KeywordList list = keyword_list();
  ASSERT_EQ(list.words.size(), 469u);
  ASSERT_EQ(list.reserved.size(), 113u);
  std::set<int> indices;
  for (const std::string &w : list.words) {
    // Preset to -1 so a flag gkwlook never writes shows up as a mismatch.
    int32_t flag = -1;
    const int at = gkwlook(w.c_str(), &flag);
    ASSERT_GE(at, 0) << w;
    EXPECT_STREQ(sqlkwtab[at].word, w.c_str());
    EXPECT_EQ(flag, list.reserved.count(w) == 1 ? 1 : 0) << w;
    indices.insert(at);
  }
  EXPECT_EQ(indices.size(), 469u);
  EXPECT_EQ(gsqlkwsize, 469);
  // The table ends with a null word at index 469, right after its 469 entries.
  EXPECT_EQ(sqlkwtab[469].word, nullptr);
  // Strictly ascending under strcmp, so the table is sorted and no word appears twice.
  for (int i = 1; i < 469; ++i)
    EXPECT_LT(std::strcmp(sqlkwtab[i - 1].word, sqlkwtab[i].word), 0) << sqlkwtab[i].word;
}

// Matching ignores case only: a longer word ("selectx") or a prefix ("selec") is a miss, returning
// -1 with flag 0.
TEST(Keywords, MatchesAnyCaseAndNothingElse) {
  const int select = gkwlook("select", nullptr);
  ASSERT_GE(select, 0);
  struct Row {
    const char *word;
    int index;
    int flag;
  };
  const Row rows[] = {{"SELECT", select, 1},
                      {"Select", select, 1},
                      {"loc_t", gkwlook("loc_t", nullptr), 0},
                      {"LOC_T", gkwlook("loc_t", nullptr), 0},
                      {"all_rows", gkwlook("all_rows", nullptr), 0},
                      {"selectx", -1, 0},
                      {"selec", -1, 0},
                      {"", -1, 0},
                      {"_", -1, 0},
                      {"zzz", -1, 0},
                      {"a", -1, 0}};
  for (const Row &r : rows) {
    // Preset to 7 so each miss row checks that gkwlook writes 0 rather than leaving the flag
    // alone.
    int32_t flag = 7;
    EXPECT_EQ(gkwlook(r.word, &flag), r.index) << r.word;
    EXPECT_EQ(flag, r.flag) << r.word;
  }
  // Guards the loc_t rows: were loc_t itself a miss, they would pass comparing -1 with -1.
  EXPECT_GE(rows[2].index, 0);
  // The class field is 2 for xload and 1 for typedef.
  EXPECT_EQ(sqlkwtab[gkwlook("xload", nullptr)].kwclass, 2);
  EXPECT_EQ(sqlkwtab[gkwlook("typedef", nullptr)].kwclass, 1);
}

/* ---- Delimited identifiers ----------------------------------------------------------------- */

TEST(DelimitedIdentifier, QuotesIrregularNamesOnlyWithDelimident) {
  // With DELIMIDENT unset every name comes back unchanged; with it set the rows quote keywords,
  // names with upper case, a leading digit or '$', or an inner blank, double an inner quote and
  // drop trailing blanks first ("my tab  " gives "\"my tab\"").
  struct Row {
    bool delimident;
    const char *name;
    const char *out;
  };
  const std::string long_name(200, 'A');
  std::string long_quoted_would_be = "\"";
  long_quoted_would_be.append(200, 'A').append("\"");
  const Row rows[] = {
      {false, "SELECT", "SELECT"},
      {false, "my tab  ", "my tab  "},
      {false, "select", "select"},
      {true, "select", "\"select\""},
      {true, "My_Tab", "\"My_Tab\""},
      {true, "a\"b", "\"a\"\"b\""},
      {true, "tab_1$", "tab_1$"},
      {true, "_x", "_x"},
      {true, "1abc", "\"1abc\""},
      {true, "$a", "\"$a\""},
      {true, "my tab  ", "\"my tab\""},
      /* Trailing blanks are part of the keyword look-up: not a keyword. */
      {true, "select  ", "select  "},
      {true, long_name.c_str(), long_quoted_would_be.c_str()},
  };
  for (const Row &r : rows) {
    // The variable is set or removed before each call, as the row asks.
    if (r.delimident)
      setenv("DELIMIDENT", "y", 1);
    else
      unsetenv("DELIMIDENT");
    char out[256];
    EXPECT_EQ(conv_delim(r.name, out), 1);
    EXPECT_STREQ(out, r.out) << r.name;
  }
  /* A quoted form past 256 bytes leaves the name as it was. */
  setenv("DELIMIDENT", "", 1);
  // 130 quotes, each doubled, plus two delimiters would make 262 bytes, more than the 256 of out,
  // so the name must come back as given.
  const std::string quotes(130, '"');
  char out[256];
  EXPECT_EQ(conv_delim(quotes.c_str(), out), 1);
  EXPECT_EQ(std::string(out), quotes);
  unsetenv("DELIMIDENT");
}

/* ---- Qualified references -------------------------------------------------------------- */

struct TabRow {
  // In a row, upshift 1 changes the owner's case while 0 keeps it; parts the reference lacks must
  // come back empty; 0 is success and 841, 201 and 200 are the refusals the rows expect, 200 for a
  // part too long.
  bool delimident;
  int upshift;
  const char *reference;
  int result;
  const char *database;
  const char *server;
  const char *owner;
  const char *table;
};

TEST(QualifiedReference, SplitsFromTheRight) {
  const std::string long_table(129, 't');
  std::string long_owner = "a";
  long_owner.append(32, 'o').append(".t");
  // Failing rows still fix the parts read before the failure: reading goes from the right, so
  // ".tab" leaves table "tab" and "x db:o.t" leaves table, owner and server filled.
  const TabRow rows[] = {
      {false, 0, "db:owner.table", 0, "db", "", "owner", "table"},
      {false, 0, "DB@Srv:Owner.TAB", 0, "db", "srv", "Owner", "tab"},
      {false, 1, "db@srv:Owner.tab", 0, "db", "srv", "OWNER", "tab"},
      {false, 1, "DOVARIZA.tab", 0, "", "", "dovariza", "tab"},
      {false, 0, "  tab  ", 0, "", "", "", "tab"},
      {false, 0, "owner.tab", 0, "", "", "owner", "tab"},
      {false, 0, "db:tab", 0, "db", "", "", "tab"},
      {false, 0, "db@srv:tab", 0, "db", "srv", "", "tab"},
      {false, 0, "'Owner'.tab", 0, "", "", "'Owner'", "tab"},
      {false, 0, "\"Owner\".tab", 0, "", "", "\"Owner\"", "tab"},
      {true, 0, "\"My Tab\"", 0, "", "", "", "\"My Tab\""},
      {true, 0, "\"a\"\"b\"", 0, "", "", "", "\"a\"\"b\""},
      {false, 0, "", 841, "", "", "", ""},
      {false, 0, ".tab", 841, "", "", "", "tab"},
      {false, 0, "own er.tab", 201, "", "", "er", "tab"},
      {false, 0, "ta-b", 841, "", "", "", ""},
      {false, 0, "\"tab\"", 201, "", "", "", ""},
      {false, 0, "'tab'", 201, "", "", "", ""},
      {true, 0, "x\"tab\"", 201, "", "", "", "\"tab\""},
      {true, 0, "\"ta;b\"", 0, "", "", "", "\"ta;b\""},
      {true, 0, "tab\"", 201, "", "", "", ""},
      {false, 0, long_table.c_str(), 200, "", "", "", ""},
      {false, 0, long_owner.c_str(), 200, "", "", "", "t"},
      {false, 0, "x db:o.t", 201, "", "db", "o", "t"},
      {false, 0, "d-b:o.t", 841, "", "", "o", "t"},
  };
  /* A quoted owner of 32 characters whose doubled quote takes one byte
  ** more than its output holds: 200, and the output stays terminated. */
  std::string doubled_owner = "\"";
  // Owner text: a quote, 31 newlines, a doubled quote and the closing quote, 35 bytes, which with
  // its terminator exceeds own[35] by one.
  doubled_owner.append(31, '\n').append("\"\"\".tae");
  const std::vector<TabRow> more = {
      {true, 0, doubled_owner.c_str(), 200, "", "", "", "tae"},
  };
  // Both lists run through the same checks.
  std::vector<TabRow> all(std::begin(rows), std::end(rows));
  all.insert(all.end(), more.begin(), more.end());
  for (const TabRow &r : all) {
    if (r.delimident)
      setenv("DELIMIDENT", "1", 1);
    else
      unsetenv("DELIMIDENT");
    // own is smaller than the other outputs: a 33-character owner is refused with 200 while the
    // 129-character table is refused as well.
    char db[131], srv[131], own[35], tab[131];
    EXPECT_EQ(parsetab(r.reference, db, srv, own, tab, nullptr, r.upshift), r.result)
        << r.reference;
    EXPECT_STREQ(db, r.database) << r.reference;
    EXPECT_STREQ(srv, r.server) << r.reference;
    EXPECT_STREQ(own, r.owner) << r.reference;
    EXPECT_STREQ(tab, r.table) << r.reference;
  }
  unsetenv("DELIMIDENT");
}

TEST(QualifiedReference, ReadsAColumnWhenAskedAndSkipsPartsNotAskedFor) {
  char tab[131], col[131], own[35];
  // With a column asked for, three words read as owner, table and column; null outputs skip the
  // database and server parts, and the column and table are lower-cased while the owner keeps its
  // case.
  EXPECT_EQ(parsetab("Owner.Tab.Col", nullptr, nullptr, own, tab, col, 0), 0);
  EXPECT_STREQ(col, "col");
  EXPECT_STREQ(tab, "tab");
  EXPECT_STREQ(own, "Owner");
  // A column may be a call such as f(x).
  EXPECT_EQ(parsetab("tab.f(x)", nullptr, nullptr, nullptr, tab, col, 0), 0);
  EXPECT_STREQ(col, "f(x)");
  EXPECT_EQ(parsetab("tab", nullptr, nullptr, nullptr, tab, col, 0), 841)
      << "the column takes the only word; no table is left";
}

/* ---- Old short forms --------------------------------------------------------------------- */

TEST(OldShortForm, CutsNamesAndOwnersToTheirLimits) {
  // The long form allows 18 characters and the short 8; a longer name becomes its first limit-1
  // characters and '+', e.g. 20 letters give 17 and '+'.
  struct Row {
    std::string name;
    int long_form;
    std::string out;
  };
  const Row rows[] = {
      {"abcdefghijklmnopqrst", 1, "abcdefghijklmnopq+"},
      {"abcdefghijklmnopqr", 1, "abcdefghijklmnopqr"},
      {std::string("abc").append(20, ' '), 1, std::string("abc").append(15, ' ')},
      {"abcdefghi", 0, "abcdefg+"},
      {"abcdefgh", 0, "abcdefgh"},
      {"ab", 0, "ab"},
  };
  for (const Row &r : rows) {
    std::string buffer = r.name;
    // truncate_to_oldsize returns 0 in every row.
    EXPECT_EQ(truncate_to_oldsize(buffer.data(), static_cast<int>(buffer.size()), r.long_form), 0);
    EXPECT_EQ(std::string(buffer.c_str()), r.out) << r.name;
  }
}

// truncate_ident cuts each part of a qualified name on its own: the database to 18 (17 and '+'),
// the owner to 8 ("ownerlo+"), while the table and server stay whole and a name with '-' is left
// alone.
TEST(OldShortForm, QualifiedNamesKeepTheirShape) {
  struct Row {
    const char *name;
    const char *out;
  };
  const Row rows[] = {
      {"averyveryverylongdatabase@srv:ownerlong9.tablename",
       "averyveryverylong+@srv:ownerlo+.tablename"},
      {"db@srv:tab", "db@srv:tab"},
      {"abcdefghijklmnopqrstu:tab", "abcdefghijklmnopq+:tab"},
      {"owner.tab", "owner.tab"},
      {"tab", "tab"},
      {"bad-name", "bad-name"},
  };
  for (const Row &r : rows) {
    std::string buffer = r.name;
    truncate_ident(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), r.out) << r.name;
  }
}

/* ---- Statement text ------------------------------------------------------------------------- */

TEST(RoutineText, TellsAnUnfinishedRoutine) {
  // chkstmt returns 1 for a routine text not yet closed by its END PROCEDURE or END FUNCTION and
  // ';', or with an unclosed brace comment; an external routine, other statements and a closing
  // inside a quoted string do not count as closed.
  struct Row {
    const char *text;
    int result;
  };
  const Row rows[] = {
      {"create procedure p() let a = 1;", 1},
      {"create procedure p() let a = 1; end procedure;", 0},
      {"CREATE PROCEDURE p() let a = 1; END PROCEDURE ;", 0},
      {"create procedure p() let a = 1; end procedure", 1},
      {"create dba procedure p() end procedure;", 0},
      {"create {note} procedure p() -- x\n end procedure;", 0},
      {"create function f() returning int; external name '/lib/f.so'", 0},
      {"create function f() returning int; return 1;", 1},
      {"create function f() returning int; return 1; end function;", 0},
      {"create procedure p() {unclosed", 1},
      {"create {unclosed", 1},
      {"create table t (a int)", 0},
      {"select * from t", 0},
      {"create procedure p() let s = 'end procedure;';", 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(chkstmt(r.text, static_cast<int>(std::strlen(r.text))), r.result) << r.text;
}

TEST(RoutineText, TokensAndSkips) {
  const char *text = "  End\tprocedure ; \"a b\" external name x--c\n";
  const int len = static_cast<int>(std::strlen(text));
  // gettoken advances at past each token it reads, from 0.
  int32_t at = 0;
  std::vector<int> tokens;
  for (int t = gettoken(text, len, &at); t != sqli_tok_end_of_text; t = gettoken(text, len, &at))
    tokens.push_back(t);
  // End gives 1, procedure 2, ';' 3, external 5; the quoted "a b", name and x give 0, and the
  // trailing -- comment is skipped before the end of text.
  EXPECT_EQ(tokens, (std::vector<int> {1, 2, 3, 0, 5, 0, 0}));
  EXPECT_EQ(std::string(skipwhite("  \t x")), "x");
  // skipquote stops on the closing quote, past doubled quotes inside; an unclosed quote runs to
  // the end of the text.
  EXPECT_EQ(std::string(skipquote("'it''s' rest")), "' rest");
  EXPECT_EQ(std::string(skipquote("'open")), "");
  // skipword stops at the first character not of a word, takes a quoted string as one word, and
  // steps one character when it starts on a non-word character.
  EXPECT_EQ(std::string(skipword("ab_1$c+d")), "+d");
  EXPECT_EQ(std::string(skipword("'q r' s")), " s");
  EXPECT_EQ(std::string(skipword("+d")), "d");
  const char *p = " {a}\n -- b\n  x";
  // Returns 0 with p past all comments and blanks; an unclosed brace comment returns 1 and leaves
  // p where it was.
  EXPECT_EQ(skipcomments(&p), 0);
  EXPECT_EQ(std::string(p), "x");
  const char *open = "{a";
  EXPECT_EQ(skipcomments(&open), 1);
  EXPECT_EQ(std::string(open), "{a");
}

/* The statements whose server may open client files: LOAD and UNLOAD as
** the first word, after blanks and comments, in any case. */
TEST(RoutineText, StatementsThatNameClientFiles) {
  const struct {
    const char *text;
    int names;
  } cases[] = {
      {"load from 'a' insert into t", 1},
      {"  UNLOAD to 'x' select * from t", 1},
      {"{ note } -- line\n Unload to f", 1},
      {"load", 1},
      {"loaded", 0},
      {"unload_t", 0},
      {"select load from t", 0},
      {"{ unclosed load", 0},
      {"", 0},
      {nullptr, 0},
  };
  // LOAD or UNLOAD must be a whole first word; an unclosed comment, an empty text and a null
  // pointer all give 0.
  for (const auto &c : cases)
    EXPECT_EQ(sqli_names_client_files(c.text), c.names) << (c.text != nullptr ? c.text : "null");
}

// extpos returns the text from the keyword following the parenthesised element list, ignoring a
// ')' inside quotes; when the keyword is absent the rows expect the ';' ending the text, or an
// empty end.
TEST(RoutineText, FindsTheKeywordAfterTheElementList) {
  struct Row {
    const char *text;
    const char *keyword;
    const char *rest;
  };
  const Row rows[] = {
      {"create table t (a int, b char(2)) with crcols lock mode row", "lock", "lock mode row"},
      {"create table t (a int, b char(')')) in dbs1", "in", "in dbs1"},
      {"create table t (a int);", "lock", ";"},
      {"create table t of type tt lock mode page", "lock", "lock mode page"},
      {"create table t (a int) extent size 16", "lock", ""},
  };
  for (const Row &r : rows)
    EXPECT_EQ(std::string(extpos(r.text, r.keyword)), r.rest) << r.text;
}

TEST(RoutineText, CollectionLiterals) {
  struct Row {
    const char *text;
    int result;
  };
  const Row rows[] = {{"SET {1,2}", 1}, {"list{", 1},  {"multiset  {'a'}", 1},
                      {"setx{", 0},     {"sets", 0},   {"select 1", 0},
                      {"l", 0},         {"Set\t{", 1}, {"xset{", 0}};
  // The second argument points at the last character, not past it; SET, LIST or MULTISET in any
  // case, with blanks or a tab before '{', gives 1, while a word with extra letters before or
  // after gives 0.
  for (const Row &r : rows)
    EXPECT_EQ(collection_literal(r.text, r.text + std::strlen(r.text) - 1), r.result) << r.text;
  std::string long_literal = "LIST{";
  long_literal.append(200, '1').append("}");
  // Length of the literal does not matter: 200 digits still give 1.
  EXPECT_EQ(collection_literal(long_literal.data(), long_literal.data() + long_literal.size() - 1),
            1);
}

TEST(RoutineText, RightShiftOpensAGap) {
  char text[16] = "abcdef";
  // The bytes from text+1 through text+3 ("bcd") move right by 2 to indices 3 to 5, leaving "bc"
  // at 1 and 2: "abcdef" becomes "abcbcd".
  rightshift(text + 1, text + 3, 2);
  EXPECT_EQ(std::string(text, 6), "abcbcd");
}

/* ---- Against glibc under UTF-8 --------------------------------------------------------------- */

class Utf8Peer : public ::testing::Test {
 protected:
  // Both locales are needed: the runtime's own UTF-8 locale, and glibc's C.utf8 in LC_CTYPE for
  // mbrtowc, mbstowcs and towlower; TearDown puts LC_CTYPE back to "C".
  void SetUp() override {
    ASSERT_NE(oslib_test::utf8_locale(), nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.utf8"), nullptr) << "glibc's C.utf8 is needed";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

  /* Byte length of the first n characters by glibc (stopping at an
  ** invalid byte). */
  static size_t glibc_prefix(const std::string &s, size_t n) {
    std::mbstate_t st {};
    size_t at = 0;
    for (size_t k = 0; k < n && at < s.size(); ++k) {
      const size_t len = std::mbrtowc(nullptr, s.data() + at, s.size() - at, &st);
      // Stops on an invalid sequence, an incomplete one at the end, or a null character.
      if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0) break;
      at += len;
    }
    return at;
  }
  static std::wstring glibc_wide(const std::string &s) {
    std::wstring w(s.size() + 1, L'\0');
    const size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
    // An invalid sequence gives an empty wide string.
    w.resize(n == static_cast<size_t>(-1) ? 0 : n);
    return w;
  }
  /* The case-blind order the helper must give, from glibc. */
  static int glibc_cbcmp(const std::string &a, const std::string &b, int n) {
    const std::wstring x = glibc_wide(a);
    const std::wstring y = glibc_wide(b);
    // Letters are compared after towlower only when both are letters; a string ending within the
    // first n characters sorts first, so "ab" against "abc" gives 0 for n 2 and -1 for n 3, and n
    // 0 gives 0.
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const bool xe = i >= x.size();
      const bool ye = i >= y.size();
      if (xe && ye) return 0;
      if (xe) return -1;
      if (ye) return 1;
      wint_t c = static_cast<wint_t>(x[i]);
      wint_t d = static_cast<wint_t>(y[i]);
      if (c == d) continue;
      if (std::iswalpha(c) && std::iswalpha(d)) {
        c = std::towlower(c);
        d = std::towlower(d);
        if (c == d) continue;
      }
      return c < d ? -1 : 1;
    }
    return 0;
  }
};

TEST_F(Utf8Peer, OldShortFormsCutAtWholeCharacters) {
  CurrentLocale current(oslib_test::utf8_locale());
  const std::string e = "\xC3\xA9"; /* 2 bytes */
  const std::string euro = "\xE2\x82\xAC"; /* 3 bytes */
  const std::string g = "\xF0\x9D\x84\x9E"; /* 4 bytes */
  const std::vector<std::string> names = {
      std::string(20, 'a'),
      [&] {
        std::string s;
        for (int i = 0; i < 20; ++i)
          s += e;
        return s;
      }(),
      [&] {
        std::string s;
        for (int i = 0; i < 10; ++i)
          s += euro + "b";
        return s;
      }(),
      [&] {
        std::string s;
        for (int i = 0; i < 5; ++i)
          s += g + e + "x";
        return s;
      }(),
      "ab" + e + euro + g,
      [&] {
        std::string s;
        for (int i = 0; i < 17; ++i)
          s += e;
        return s + "  ";
      }(),
  };
  for (const std::string &name : names)
    for (int long_form : {1, 0}) {
      // Example: 17 'é' and two blanks are 36 bytes, 34 trimmed, over 18, so the result is the
      // first 17 characters and '+', though the name has only 17 characters besides its blanks.
      const size_t limit = long_form != 0 ? 18 : 8;
      std::string buffer = name;
      truncate_to_oldsize(buffer.data(), static_cast<int>(buffer.size()), long_form);
      /* The byte length without trailing blanks decides; the walk counts
      ** whole characters. */
      size_t trimmed = name.size();
      while (trimmed > 0 && name[trimmed - 1] == ' ')
        --trimmed;
      // chars is the limit unless the name has fewer characters; cutting with glibc_prefix makes
      // the expected text end on a whole character.
      const size_t chars = std::min(limit, glibc_wide(name).size());
      const std::string want = trimmed > limit ? name.substr(0, glibc_prefix(name, chars - 1)) + "+"
                                               : name.substr(0, glibc_prefix(name, chars));
      EXPECT_EQ(std::string(buffer.c_str()), want) << name << " long form " << long_form;
    }
}

TEST_F(Utf8Peer, CaseBlindComparisonFollowsTowlower) {
  CurrentLocale current(oslib_test::utf8_locale());
  struct Row {
    const char *a;
    const char *b;
    int n;
  };
  const Row rows[] = {
      {"CREATE", "create", 6},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 3}, /* Été / éTÉ */
      {"\xCE\x91\xCE\x92", "\xCE\xB1\xCE\xB2", 2}, /* ΑΒ / αβ */
      {"\xD0\x94\xD0\xB0", "\xD0\xB4\xD0\x90", 2}, /* Да / дА */
      {"\xC3\x89", "\xC3\xAA", 1}, /* É / ê */
      {"\xC3\xA9", "f", 1},
      {"a1", "a2", 2},
      {"ab", "abc", 3},
      {"abc", "ab", 3},
      {"ab", "abc", 2},
      {"\xE2\x82\xAC", "\xC3\xA9", 1},
      {"x", "y", 0},
  };
  for (const Row &r : rows) {
    // Both argument orders are checked, so a sign error in either direction shows.
    EXPECT_EQ(bycbcmpr(r.a, r.b, r.n), glibc_cbcmp(r.a, r.b, r.n)) << r.a << " / " << r.b;
    EXPECT_EQ(bycbcmpr(r.b, r.a, r.n), glibc_cbcmp(r.b, r.a, r.n)) << r.b << " / " << r.a;
  }
}

TEST_F(Utf8Peer, DatabaseReferencesSplitAtTheAtCharacter) {
  CurrentLocale current(oslib_test::utf8_locale());
  const std::vector<std::string> refs = {"caf\xC3\xA9@srv", "\xE2\x82\xAC/x@s\xC3\xA9",
                                         "//s\xC3\xA9/d\xC3\xA9", "d\xC3\xA9"};
  for (const std::string &ref : refs) {
    char server[64];
    char database[64];
    int32_t path = 0;
    int32_t slash = 0;
    // Buffers of 64 leave room for every reference, so a failure here is a walk error, not a
    // limit.
    ASSERT_EQ(_gpdbenv(ref.c_str(), server, 64, database, 64, &path, &slash), 0) << ref;
    /* glibc's walk finds the same "@" character. */
    const std::wstring w = glibc_wide(ref);
    const size_t at = w.find(L'@');
    if (at != std::wstring::npos) {
      EXPECT_EQ(std::string(database), ref.substr(0, glibc_prefix(ref, at))) << ref;
      EXPECT_EQ(std::string(server), ref.substr(glibc_prefix(ref, at) + 1)) << ref;
    }
    // For "//sé/dé" the database is "/dé" with slash 1, so no '/' from index 1 and path 0.
    EXPECT_EQ(path, std::string(database).find('/', slash) != std::string::npos ? 1 : 0) << ref;
  }
}

TEST_F(Utf8Peer, DelimitedFormsAndCaseOfMultibyteNames) {
  CurrentLocale current(oslib_test::utf8_locale());
  setenv("DELIMIDENT", "1", 1);
  char out[256];
  // é is lower case, so the name stays regular; É makes it irregular and quoted.
  conv_delim("caf\xC3\xA9", out); /* lower-case letters only: regular */
  EXPECT_STREQ(out, "caf\xC3\xA9");
  conv_delim("Caf\xC3\xA9", out);
  EXPECT_STREQ(out, "\"Caf\xC3\xA9\"");
  conv_delim("caf\xC3\x89", out); /* É is upper case */
  EXPECT_STREQ(out, "\"caf\xC3\x89\"");
  unsetenv("DELIMIDENT");
  char tab[131];
  // Without DELIMIDENT the table name is lower-cased, É becoming é.
  EXPECT_EQ(parsetab("CAF\xC3\x89", nullptr, nullptr, nullptr, tab, nullptr, 0), 0);
  EXPECT_STREQ(tab, "caf\xC3\xA9");
}

}  // namespace
