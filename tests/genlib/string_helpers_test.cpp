/*
** The value library's small services: the string-keyed hash table, the
** 6-bit text code (against Python's base64 with the alphabet's last two
** characters "." and "_", run in a child on fixed-seed random data), the
** blank test, the locale sort comparer and the removal of repeats.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gen_strings.h"
#include "os_glsenv.h"

namespace {

/* An item as the runtime keeps one: its first field points to its key. */
struct Item {
  // ghashlook and ghashdel hand back the very address given to ghashins, so each Item must stay
  // alive and in place while the table holds it.
  const char *key;
  int value;
};

// Bucket indexes pinned for given keys and table sizes: "A" lands in 65 of 128 buckets and in 65
// mod 13, that is 0, of 13, and the empty key gives 0 for any size.
TEST(HashTable, HashOfKnownKeys) {
  struct Case {
    const char *key;
    int buckets;
    int index;
  };
  const Case cases[] = {{"", 13, 0},
                        {"A", 13, 0},
                        {"A", 128, 65},
                        {"zz", 13, 7},
                        {"zz", 65536, 2074},
                        /* long keys fold the top nibble back in */
                        {"abcdefgh", 65536, 2184},
                        {"cursor_name_1", 65536, 3601},
                        {"cursor_name_1", 128, 17},
                        {"\xff\xfe\xfd", 65536, 205},
                        {"abcdefghijkl", 13, 11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(hashpjw(c.key, c.buckets), c.index);
  }
}

// A key inserted twice is held twice: lookup and delete reach the newest entry first, and each
// delete uncovers the older one until none is left.
TEST(HashTable, NewestEntryOfAKeyIsFoundUntilDeleted) {
  ghashtab *t = ghashcreat(13);
  ASSERT_NE(t, nullptr);
  Item older {"cur1", 1}, newer {"cur1", 2}, other {"cur2", 3};
  EXPECT_EQ(ghashins(t, &older), 1);
  EXPECT_EQ(ghashins(t, &other), 1);
  EXPECT_EQ(ghashins(t, &newer), 1);
  EXPECT_EQ(ghashlook(t, "cur1"), &newer);
  EXPECT_EQ(ghashlook(t, "cur2"), &other);
  EXPECT_EQ(ghashlook(t, "cur3"), nullptr);
  // Keys match only whole, so "cur" finds neither "cur1" nor "cur2".
  EXPECT_EQ(ghashlook(t, "cur"), nullptr);
  EXPECT_EQ(ghashdel(t, "cur1"), &newer);
  EXPECT_EQ(ghashlook(t, "cur1"), &older);
  EXPECT_EQ(ghashdel(t, "cur1"), &older);
  EXPECT_EQ(ghashdel(t, "cur1"), nullptr);
  // Deleting every "cur1" entry leaves the other key's entry reachable.
  EXPECT_EQ(ghashlook(t, "cur2"), &other);
  ghashremove(t); /* the remaining node is freed; LSan checks */
}

// With a single bucket all twenty keys share one chain, so the deletes below reach entries at
// different places in it.
TEST(HashTable, OneBucketChainsEveryKey) {
  ghashtab *t = ghashcreat(1);
  ASSERT_NE(t, nullptr);
  // Every key string exists before any c_str is taken: a growing vector may move its strings, and
  // short strings keep their bytes inside the object.
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    keys.emplace_back("k");
    keys.back() += std::to_string(i);
  }
  // All items are pushed before the first is inserted, since a later push_back could move them and
  // leave the table pointing at old addresses.
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i)
    items.push_back({keys[i].c_str(), i});
  for (Item &it : items)
    ASSERT_EQ(ghashins(t, &it), 1);
  /* Unlink from the middle, the head and the tail of the chain. */
  EXPECT_EQ(ghashdel(t, "k7"), &items[7]);
  EXPECT_EQ(ghashdel(t, "k19"), &items[19]);
  EXPECT_EQ(ghashdel(t, "k0"), &items[0]);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Only the three deleted keys are gone; every other key is still found, so no unlink broke the
    // chain.
    EXPECT_EQ(ghashlook(t, keys[i].c_str()), (i == 7 || i == 19 || i == 0) ? nullptr : &items[i]);
  }
  ghashremove(t);
}

// Sizes below 1 give no table, and each call takes a null table without failing: insert answers 0,
// lookup and delete answer nullptr.
TEST(HashTable, RefusesBadTablesAndSizes) {
  EXPECT_EQ(ghashcreat(0), nullptr);
  EXPECT_EQ(ghashcreat(-5), nullptr);
  Item item {"x", 0};
  EXPECT_EQ(ghashins(nullptr, &item), 0);
  EXPECT_EQ(ghashlook(nullptr, "x"), nullptr);
  EXPECT_EQ(ghashdel(nullptr, "x"), nullptr);
  ghashremove(nullptr);
}

// The text has one character per byte plus one per started group of three, so 3 bytes take 4
// characters and 1 byte takes 2; the 0x7f fill shows any character left unwritten.
std::string encode(const std::string &bytes) {
  std::string text(bytes.size() + (bytes.size() + 2) / 3, '\x7f');
  conbinto6(bytes.data(), text.data(), static_cast<int>(bytes.size()));
  return text;
}

// Four 0x7f guard bytes follow the expected n_bytes; the guard is checked, then only the first
// n_bytes are returned.
std::string decode(const std::string &text, size_t n_bytes) {
  std::string bytes(n_bytes + 4, '\x7f');
  con6tobin(text.data(), bytes.data(), static_cast<int>(text.size()));
  EXPECT_EQ(bytes.substr(n_bytes), std::string(4, '\x7f')) << "wrote past the decoded bytes";
  return bytes.substr(0, n_bytes);
}

// Turns each pair of hex digits into a byte; a lone final digit is ignored.
std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// 00 10 83 splits into the 6-bit groups 0, 1, 2, 3, written ABCD; a lone FF gives 63 and then its
// last two bits padded with four zeros, 48, written _w.
TEST(Code6, KnownGroups) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x00\x10\x83", 3), "ABCD"}, {"\xff", "_w"}, {"\xff\xff", "__8"}, {"", ""}};
  for (const auto &[bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text, bytes.size()), bytes);
  }
  /* A final single character gives nothing; a count of 0 does nothing. */
  EXPECT_EQ(decode("ABCDE", 3), std::string("\x00\x10\x83", 3));
  EXPECT_EQ(decode("", 0), "");
}

// Each line from the child is the input in hex, a space and the expected text with its padding
// removed; an empty input gives an empty hex field.
TEST(Code6, EqualsBase64WithDotAndUnderscoreForEveryLength) {
  const char *script =
      "python3 -c '\n"
      "import base64, random\n"
      "r = random.Random(16102)\n"
      "for n in range(65):\n"
      "    for k in range(4):\n"
      "        d = bytes(r.randrange(256) for _ in range(n))\n"
      "        print(d.hex(), base64.b64encode(d, altchars=b\"._\").rstrip(b\"=\").decode())\n"
      "'";
  // popen runs the script through the shell, so python3 must be on the path.
  FILE *child = popen(script, "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, child)) > 0)
    out.append(buf, n);
  // A nonzero status means the script failed, and the lines read may be incomplete.
  ASSERT_EQ(pclose(child), 0);
  int lines = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    std::string bytes = from_hex(line.substr(0, space));
    std::string text = line.substr(space + 1);
    SCOPED_TRACE(line);
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text, bytes.size()), bytes);
    ++lines;
  }
  // Counting the lines keeps a short output from passing with fewer checks: 65 lengths, 0 to 64,
  // four inputs each.
  EXPECT_EQ(lines, 65 * 4);
}

TEST(Code6, CharactersOutsideTheAlphabetDecodeAsZero) {
  /* High bytes index nothing past the reverse map. */
  EXPECT_EQ(decode("\x80\xff\xc3\xa0", 3), std::string(3, '\0'));
  // 'A' is 0 and 'B' is 1, so with the other characters read as 0 the groups 0, 0, 1, 0 make the
  // bytes 00 00 40.
  EXPECT_EQ(decode("A\x80"
                   "B\xff",
                   3),
            std::string("\x00\x00\x40", 3));
  // The standard alphabet's '+' and '/' and the pad '=' are outside this alphabet and read as 0
  // too.
  EXPECT_EQ(decode("=+/", 2), std::string(2, '\0'));
  // '_' is 63 and the unknown byte 0, so the one byte is 111111 followed by 00, that is FC.
  EXPECT_EQ(decode("_\xfe", 1), std::string("\xfc", 1));
}

// Empty text counts as blank; 0xA0 is not white space here, and one other character makes any text
// not blank.
TEST(StringHelpers, BlankTextIsEmptyOrWhiteSpace) {
  const std::pair<const char *, int> cases[] = {{"", 1},  {"\t ", 1},  {" \n\r\f\v", 1}, {" x", 0},
                                                {"x", 0}, {"   .", 0}, {"\xa0", 0}};
  for (const auto &[text, blank] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(strisblank(text), blank);
  }
}

// compact rewrites the array in place and returns how many entries remain; only that prefix is
// kept.
std::vector<std::string> compacted(std::vector<const char *> in) {
  std::vector<char *> list;
  for (const char *s : in)
    list.push_back(const_cast<char *>(s));
  int n = compact(list.data(), static_cast<int>(list.size()));
  return std::vector<std::string>(list.begin(), list.begin() + n);
}

TEST(StringHelpers, CompactDropsRepeats) {
  using V = std::vector<std::string>;
  EXPECT_EQ(compacted({"a", "a", "b", "b", "b", "c"}), (V {"a", "b", "c"}));
  // A blank entry is dropped as well as a repeat.
  EXPECT_EQ(compacted({" ", "a", "a"}), (V {"a"}));
  EXPECT_EQ(compacted({" ", " ", "b"}), (V {"b"}));
  // Only neighbours count as repeats.
  EXPECT_EQ(compacted({"a", "b", "a"}), (V {"a", "b", "a"}));
  EXPECT_EQ(compacted({"x"}), (V {"x"}));
  EXPECT_EQ(compacted({}), V {});
  // A trailing blank makes a different string, so "a" and "a " both stay and only the second "a "
  // goes.
  EXPECT_EQ(compacted({"ab", "a", "a ", "a "}), (V {"ab", "a", "a "}));
}

TEST(StringHelpers, SortComparerFollowsTheLocale) {
  // The locale is set up with chkglsinit before frmcmpr compares anything.
  ASSERT_EQ(chkglsinit(), 0);
  std::vector<const char *> words = {"pear", "apple", "fig", "apple", "banana", ""};
  // frmcmpr takes pointers to the char pointers, as qsort passes them; the empty string sorts
  // first and the two "apple" entries end up side by side.
  std::qsort(words.data(), words.size(), sizeof(char *), frmcmpr);
  std::vector<std::string> sorted(words.begin(), words.end());
  EXPECT_EQ(sorted, (std::vector<std::string> {"", "apple", "apple", "banana", "fig", "pear"}));
  const char *a = "same", *b = "same";
  // Equal text compares 0.
  EXPECT_EQ(frmcmpr(&a, &b), 0);
}

}  // namespace
