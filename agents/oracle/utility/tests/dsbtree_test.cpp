/* The catalog name tree: insertion, duplicates, lookup, the splits at the
   node boundary in every position, the shape of large trees built in random
   and sorted order, byte-block keys, and release of every block. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agt_fixture.h"
#include "agents/oracle/utility/dsbtree.h"

namespace {

// The destination is the tree's own block of the size given to IsertItem, so that size must cover
// the terminating NUL that strcpy writes. Zero reports success; a copy routine that returns 1
// makes the insertion fail, as KeysThatCannotBeStored shows.
int16_t copyName(void* source, void* destination) {
  strcpy(static_cast<char*>(destination), static_cast<const char*>(source));
  return 0;
}
// strcmp promises only the sign of its result, so the sign is mapped to the three compare_t values
// rather than cast.
compare_t compareName(void* a, void* b) {
  int c = strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return c == 0 ? bEqualTo : c > 0 ? bGreaterThan : bLessThan;
}
// Counts the calls of countFree. It is shared by the whole program, so a test that uses it resets
// it first.
int freeCalls = 0;
void countFree(void*) { freeCalls++; }

// The size counts the NUL: "abc" is stored as 4 bytes, and Checker::walk verifies that. The
// const_cast only satisfies the void* parameter, since copyName and compareName do not write to
// the source.
int16_t insertName(dsBPlusTree& tree, const std::string& name) {
  return tree.IsertItem(const_cast<char*>(name.c_str()), static_cast<int>(name.size() + 1),
                        copyName, compareName);
}
// Returns the tree's stored copy of the key, not the probe, or nullptr when the key is absent.
const char* findName(dsBPlusTree& tree, const std::string& name) {
  return static_cast<const char*>(tree.SearchItem(const_cast<char*>(name.c_str()), compareName));
}

// Stops at count because the holders beyond it have null data, from which no string can be built.
std::vector<std::string> keysOf(const bNodeType_t* node) {
  std::vector<std::string> out;
  for (int i = 0; i < node->count; i++) out.push_back(static_cast<const char*>(node->key[i]->data));
  return out;
}

/* Checks the whole tree: keys ascending inside every node and between the
   separators above it, 1 to 5 keys in the root and 2 to 5 elsewhere, empty
   holders beyond count, children exactly where keys are, every leaf at the
   same depth, the nodes of each level chained from left to right by next.
   Returns the keys in order. */
struct Checker {
  // Filled by walk in key order, leaf keys and separators alike.
  std::vector<std::string> keys;
  // Indexed by depth, with the root at 0. The walk visits children from left to right, so each row
  // lists its level in that order and checkTree can compare it with the next chain.
  std::vector<std::vector<const bNodeType_t*>> levels;
  // Stays -1 until the first leaf is reached; that leaf sets the depth which the others must
  // match.
  int leafDepth = -1;
  // low and high are exclusive bounds taken from the separators above, null where there is no
  // bound. The ASSERT macros need a void function, which is why the results go into members.
  void walk(const bNodeType_t* node, int depth, const std::string* low, const std::string* high,
            bool isRoot) {
    if (levels.size() <= static_cast<size_t>(depth)) levels.resize(depth + 1);
    levels[depth].push_back(node);
    ASSERT_LE(node->count, BTREE_MAX_KEYS);
    ASSERT_GE(node->count, isRoot ? 1 : 2);
    // An unused holder is itself allocated; only its data pointer is null.
    for (int i = node->count; i < BTREE_MAX_KEYS; i++) {
      ASSERT_NE(node->key[i], nullptr);
      ASSERT_EQ(node->key[i]->data, nullptr);
    }
    // The first branch decides whether the node is a leaf, and the loops below hold the other
    // branches to that: a node with 3 keys has either 4 children or none, and nothing in the slots
    // after them.
    bool leaf = node->branch[0] == nullptr;
    for (int i = 0; i <= node->count; i++) ASSERT_EQ(node->branch[i] == nullptr, leaf);
    for (int i = node->count + 1; i < BTREE_ORDER; i++) ASSERT_EQ(node->branch[i], nullptr);
    // Must stay alive during the recursion below, which receives pointers to these strings as
    // bounds.
    std::vector<std::string> k = keysOf(node);
    for (int i = 0; i < node->count; i++) {
      ASSERT_EQ(node->key[i]->size, k[i].size() + 1);
      if (i > 0) {
        ASSERT_LT(k[i - 1], k[i]);
      }
      if (low) {
        ASSERT_LT(*low, k[i]);
      }
      if (high) {
        ASSERT_LT(k[i], *high);
      }
    }
    if (leaf) {
      if (leafDepth < 0) leafDepth = depth;
      ASSERT_EQ(depth, leafDepth);
      keys.insert(keys.end(), k.begin(), k.end());
      return;
    }
    // With keys c and f, branch 0 is held between low and c, branch 1 between c and f, and branch
    // 2 between f and high.
    for (int i = 0; i <= node->count; i++) {
      walk(node->branch[i], depth + 1, i == 0 ? low : &k[i - 1], i == node->count ? high : &k[i],
           false);
      // A failed ASSERT leaves only the call it stands in, so each caller has to stop here by
      // itself.
      if (::testing::Test::HasFatalFailure()) return;
      // A separator is not repeated in a leaf, so it joins the sequence here, between the subtrees
      // on either side of it.
      if (i < node->count) keys.push_back(k[i]);
    }
  }
};

std::vector<std::string> checkTree(const dsBPlusTree& tree) {
  Checker c;
  // An empty tree has a null root and gives an empty list without any check.
  if (tree.root()) c.walk(tree.root(), 0, nullptr, nullptr, true);
  for (const auto& level : c.levels)
    for (size_t i = 0; i < level.size(); i++)
      EXPECT_EQ(level[i]->next, i + 1 < level.size() ? level[i + 1] : nullptr);
  return c.keys;
}

// Zero padding makes string order equal to numeric order up to 999999; without it "piece_10" would
// sort before "piece_9".
std::string nameOf(int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "piece_%06d", n);
  return buf;
}

TEST(CatalogNameTree, EmptyTreeAndFirstKey) {
  dsBPlusTree tree;
  EXPECT_EQ(findName(tree, "a"), nullptr);
  EXPECT_EQ(findName(tree, ""), nullptr);
  ASSERT_EQ(insertName(tree, "db_piece_1"), 0);
  ASSERT_NE(tree.root(), nullptr);
  EXPECT_EQ(tree.root()->count, 1);
  EXPECT_EQ(tree.root()->branch[0], nullptr);
  EXPECT_EQ(tree.root()->next, nullptr);
  std::string probe = "db_piece_1";
  const char* found = findName(tree, probe);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "db_piece_1");
  // The tree must hand back its own copy, so the address has to differ from the probe's.
  EXPECT_NE(static_cast<const void*>(found), static_cast<const void*>(probe.c_str()));
  // A shorter and a longer neighbour of the stored key: a comparison of the common prefix alone
  // would find both.
  EXPECT_EQ(findName(tree, "db_piece_"), nullptr);
  EXPECT_EQ(findName(tree, "db_piece_10"), nullptr);
}

TEST(CatalogNameTree, DuplicatesAreRefusedAndChangeNothing) {
  dsBPlusTree tree;
  // Forty keys cannot fit in one node of 5, so the duplicates are searched for in a tree of
  // several levels.
  for (int n = 0; n < 40; n++) ASSERT_EQ(insertName(tree, nameOf(n)), 0);
  std::vector<std::string> before = checkTree(tree);
  for (int n : {0, 5, 17, 39}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(insertName(tree, nameOf(n)), BTREE_DUPLICATE);
    EXPECT_EQ(checkTree(tree), before);
  }
  dsBPlusTree single;
  ASSERT_EQ(insertName(single, "x"), 0);
  EXPECT_EQ(insertName(single, "x"), BTREE_DUPLICATE);
  EXPECT_EQ(single.root()->count, 1);
}

/* Five keys fill the root; the sixth splits it, whatever its position. */
TEST(CatalogNameTree, SplitOfAFullNodeInEveryPosition) {
  struct Case {
    const char* order; /* insertion order, one letter a key */
    const char* root;
    const char* left;
    const char* right;
  } cases[] = {
      {"abcdef", "c", "ab", "def"}, /* new key at the end: median 3 */
      {"fedcba", "c", "ab", "def"}, /* at the start: median 2 */
      {"bcdefa", "c", "ab", "def"}, /* position 0 */
      {"acdefb", "c", "ab", "def"}, /* position 1 */
      {"abdefc", "c", "ab", "def"}, /* position 2: the new key is the separator */
      {"abcefd", "c", "ab", "def"}, /* position 3 */
      {"abcdfe", "c", "ab", "def"}, /* position 4 */
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    dsBPlusTree tree;
    // The first five letters fill a single leaf root; the sixth is inserted separately below so
    // that the state just before the split can be checked.
    for (int i = 0; i < 5; i++) ASSERT_EQ(insertName(tree, std::string(1, c.order[i])), 0);
    ASSERT_EQ(tree.root()->count, 5);
    ASSERT_EQ(tree.root()->branch[0], nullptr);
    ASSERT_EQ(insertName(tree, std::string(1, c.order[5])), 0);
    const bNodeType_t* root = tree.root();
    ASSERT_EQ(root->count, 1);
    EXPECT_EQ(keysOf(root), std::vector<std::string>{c.root});
    ASSERT_NE(root->branch[0], nullptr);
    ASSERT_NE(root->branch[1], nullptr);
    std::string left, right;
    for (const auto& k : keysOf(root->branch[0])) left += k;
    for (const auto& k : keysOf(root->branch[1])) right += k;
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(root->branch[0]->next, root->branch[1]);
    EXPECT_EQ(root->branch[1]->next, nullptr);
    EXPECT_EQ(root->next, nullptr);
    checkTree(tree);
    for (char k = 'a'; k <= 'f'; k++) EXPECT_NE(findName(tree, std::string(1, k)), nullptr) << k;
    EXPECT_EQ(findName(tree, "g"), nullptr);
    EXPECT_EQ(findName(tree, "0"), nullptr);
  }
}

/* Every insertion keeps the tree well formed, through splits of leaves,
   inner nodes and the root. */
TEST(CatalogNameTree, EveryInsertionKeepsTheTreeWellFormed) {
  std::vector<int> order(400);
  for (int i = 0; i < 400; i++) order[i] = i;
  // The fixed seed repeats the same order on each run, so a failure can be reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  dsBPlusTree tree;
  std::vector<std::string> expected;
  for (int n : order) {
    ASSERT_EQ(insertName(tree, nameOf(n)), 0) << n;
    // Keeps a sorted model beside the tree. The names are distinct, so upper_bound gives the one
    // place where the new name fits.
    expected.insert(std::upper_bound(expected.begin(), expected.end(), nameOf(n)), nameOf(n));
    ASSERT_EQ(checkTree(tree), expected) << "after " << n;
  }
}

TEST(CatalogNameTree, ManyKeysInRandomAndSortedOrder) {
  const int kKeys = 5000;
  struct Order {
    const char* name;
    std::vector<int> keys;
  } orders[] = {{"ascending", {}}, {"descending", {}}, {"random", {}}};
  // Only even numbers are stored, which leaves a missing key in each gap: 6 and 8 are present, 7
  // is not. The lookups below try both kinds.
  for (int i = 0; i < kKeys; i++) orders[0].keys.push_back(2 * i);
  orders[1].keys.assign(orders[0].keys.rbegin(), orders[0].keys.rend());
  orders[2].keys = orders[0].keys;
  std::shuffle(orders[2].keys.begin(), orders[2].keys.end(), std::mt19937(20240611));
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    dsBPlusTree tree;
    for (int n : o.keys) ASSERT_EQ(insertName(tree, nameOf(n)), 0) << n;
    std::vector<std::string> keys = checkTree(tree);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (int i = 0; i < kKeys; i++) {
      const char* f = findName(tree, nameOf(2 * i));
      ASSERT_NE(f, nullptr) << 2 * i;
      ASSERT_EQ(nameOf(2 * i), f);
      ASSERT_EQ(findName(tree, nameOf(2 * i + 1)), nullptr) << 2 * i + 1;
    }
    // These two probes lie outside the stored range, one below the smallest key and one above the
    // largest.
    EXPECT_EQ(findName(tree, "piece_"), nullptr);
    EXPECT_EQ(findName(tree, "zzz"), nullptr);
    EXPECT_EQ(insertName(tree, nameOf(o.keys[kKeys / 2])), BTREE_DUPLICATE);
  }
}

/* Keys are byte blocks: fixed-size binary keys with NUL bytes inside. */
int16_t copyBlock(void* source, void* destination) {
  // The length is fixed at 8 and must agree with the size passed to IsertItem, because the routine
  // is not told it.
  memcpy(destination, source, 8);
  return 0;
}
compare_t compareBlock(void* a, void* b) {
  int c = memcmp(a, b, 8);
  return c == 0 ? bEqualTo : c > 0 ? bGreaterThan : bLessThan;
}
// Writes the highest byte first, so that memcmp order equals numeric order: 0x10001 becomes 00 00
// 00 00 00 01 00 01.
void blockOf(uint64_t v, unsigned char out[8]) {
  for (int i = 0; i < 8; i++) out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

TEST(CatalogNameTree, BinaryKeys) {
  dsBPlusTree tree;
  unsigned char k[8];
  for (uint64_t v = 0; v < 1000; v++) {
    // The product puts v into two 16-bit halves. The leading bytes are zero in each key, so a
    // comparison that stopped at NUL would take them all for equal.
    blockOf(v * 0x10001, k);
    ASSERT_EQ(tree.IsertItem(k, 8, copyBlock, compareBlock), 0);
  }
  for (uint64_t v = 0; v < 1000; v++) {
    blockOf(v * 0x10001, k);
    void* f = tree.SearchItem(k, compareBlock);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(memcmp(f, k, 8), 0);
    // One more than a multiple of 0x10001 is never itself a multiple, so this key is absent:
    // 0x10002 lies between 0x10001 and 0x20002.
    blockOf(v * 0x10001 + 1, k);
    EXPECT_EQ(tree.SearchItem(k, compareBlock), nullptr);
  }
}

int16_t failingCopy(void*, void*) { return 1; }

TEST(CatalogNameTree, KeysThatCannotBeStored) {
  dsBPlusTree tree;
  ASSERT_EQ(insertName(tree, "kept"), 0);
  char name[] = "lost";
  // A zero size, a negative size, a failing copy, a null source and a null copy routine all give
  // the same code, and the tree must still hold just its first key afterwards.
  EXPECT_EQ(tree.IsertItem(name, 0, copyName, compareName), BTREE_NO_MEMORY);
  EXPECT_EQ(tree.IsertItem(name, -5, copyName, compareName), BTREE_NO_MEMORY);
  EXPECT_EQ(tree.IsertItem(name, 5, failingCopy, compareName), BTREE_NO_MEMORY);
  EXPECT_EQ(tree.IsertItem(nullptr, 5, copyName, compareName), BTREE_NO_MEMORY);
  EXPECT_EQ(tree.IsertItem(name, 5, nullptr, compareName), BTREE_NO_MEMORY);
  EXPECT_EQ(checkTree(tree), std::vector<std::string>{"kept"});
  EXPECT_EQ(tree.SearchItem(nullptr, compareName), nullptr);
}

/* Destruction releases every block the tree allocated, frees no NULL
   pointer, and leaves the caller's free routine alone. */
class CatalogNameTreeMemory : public AgtTraceTest {};

TEST_F(CatalogNameTreeMemory, DestructionFreesEveryBlock) {
  // Tracing has to be on before the tree is built, or the first allocations would be missing from
  // the balance.
  startTrace("MEM");
  freeCalls = 0;
  {
    // The inner block ends the tree's life before the trace is read, so the destructor's releases
    // are counted too.
    dsBPlusTree tree(countFree);
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (int n : order) ASSERT_EQ(insertName(tree, nameOf(n)), 0);
    // Refused insertions belong to the balance as well: a block left behind by one would make the
    // two counts differ.
    for (int n : {1, 2, 3}) ASSERT_EQ(insertName(tree, nameOf(n)), BTREE_DUPLICATE);
  }
  std::string t = trace();
  size_t allocs = countOf(t, "AGENT QELEM(+)"), frees = countOf(t, "AGENT QELEM(-)");
  EXPECT_GT(allocs, 3000u);
  EXPECT_EQ(allocs, frees);
  EXPECT_EQ(countOf(t, "free NULL pointer"), 0u);
  // Each traced allocation and release names the tree's source file once, so no other source line
  // accounts for part of the totals.
  EXPECT_EQ(countOf(t, "dsbtree.cpp"), allocs + frees);
  EXPECT_EQ(freeCalls, 0);
}

}  // namespace
