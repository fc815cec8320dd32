/* In-memory balanced search tree of order 6 over byte-block keys: insertion
   with duplicate refusal, exact lookup, destruction. The caller supplies how
   keys are copied and compared. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_DSBTREE_H
#define KYX_AGENTS_ORACLE_UTILITY_DSBTREE_H

#include <cstdint>

enum : int {
  BTREE_ORDER = 6,
  BTREE_MAX_KEYS = BTREE_ORDER - 1
};

/* Insertion codes. */
enum : int16_t {
  BTREE_OK = 0,
  BTREE_NO_MEMORY = 10,
  BTREE_DUPLICATE = 11,   /* the tree is unchanged */
  BTREE_PASS_UP = 12,     /* internal: a key goes up one level */
  BTREE_HOLDER_FULL = 13  /* a holder to be filled was not empty */
};

/* One key holder; data is NULL while the holder is empty. */
struct bData_t {
  uint32_t size;
  void* data;
};

struct bNodeType_t {
  int16_t count;                          /* keys in use */
  bNodeType_t* branch[BTREE_ORDER];       /* all NULL in a leaf */
  bData_t* key[BTREE_MAX_KEYS];           /* allocated with the node */
  bNodeType_t* next;                      /* right-hand neighbour after a split */
};

/* The first argument compared with the second. */
enum compare_t { bEqualTo = 0, bGreaterThan = 1, bLessThan = 2 };

typedef compare_t (*bCompareRtn)(void* a, void* b);
typedef int16_t (*bCopyRtn)(void* source, void* destination);
typedef void (*bFreeRtn)(void* key);

class dsBPlusTree {
 public:
  dsBPlusTree();
  explicit dsBPlusTree(bFreeRtn freeRtn);
  ~dsBPlusTree();
  dsBPlusTree(const dsBPlusTree&) = delete;
  dsBPlusTree& operator=(const dsBPlusTree&) = delete;

  /* Inserts a copy of the size-byte key made with copy; 0, 10, 11 or 13. */
  int16_t IsertItem(void* key, int size, bCopyRtn copy, bCompareRtn compare);
  /* The tree's own copy of the key equal to key, or NULL. */
  void* SearchItem(void* key, bCompareRtn compare);

  bNodeType_t* root() const { return m_root; }

 private:
  int16_t InsertNode(bData_t x);
  int16_t PushDown(bData_t x, bNodeType_t* node, bData_t* up, bNodeType_t** upRight,
                   bNodeType_t** spare);
  int16_t PushIn(bData_t x, bNodeType_t* right, bNodeType_t* node, int pos);
  int16_t Split(bData_t x, bNodeType_t* xRight, bNodeType_t* node, int pos, bData_t* up,
                bNodeType_t** upRight, bNodeType_t** spare);
  void* SearchTree(void* x, bNodeType_t* node);
  bool SearchNode(void* x, bNodeType_t* node, int* pos);
  void FreeMemory(bNodeType_t* node);
  bNodeType_t* NewNode();
  int NodesNeeded(void* x, bool* duplicate);
  void* BTreeMalloc(unsigned long size);
  void BTreeFree(void** p);

  bNodeType_t* m_root;
  uint64_t m_reserved;
  bCompareRtn m_compare;
  bCopyRtn m_copy;
  bFreeRtn m_free; /* kept for the caller; the tree frees its own blocks */
  void* m_newKey;
};

#endif
