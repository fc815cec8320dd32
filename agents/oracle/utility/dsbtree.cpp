/* Balanced search tree of order 6 over byte-block keys. */
#include "agents/oracle/utility/dsbtree.h"

#include <cstring>

#include "agents/common/agtmem.h"

dsBPlusTree::dsBPlusTree()
    : m_root(nullptr), m_reserved(0), m_compare(nullptr), m_copy(nullptr), m_free(nullptr),
      m_newKey(nullptr) {}

dsBPlusTree::dsBPlusTree(bFreeRtn freeRtn)
    : m_root(nullptr), m_reserved(0), m_compare(nullptr), m_copy(nullptr), m_free(freeRtn),
      m_newKey(nullptr) {}

dsBPlusTree::~dsBPlusTree() {
  if (m_root) FreeMemory(m_root);
  m_root = nullptr;
}

void* dsBPlusTree::BTreeMalloc(unsigned long size) {
  if (size == 0) return nullptr;
  return agtMalloc(TR_FILE, __LINE__, size);
}

void dsBPlusTree::BTreeFree(void** p) { agtFree(p, TR_FILE, __LINE__); }

/* A cleared node with its five empty holders; NULL when memory runs out. */
bNodeType_t* dsBPlusTree::NewNode() {
  bNodeType_t* node = static_cast<bNodeType_t*>(BTreeMalloc(sizeof(bNodeType_t)));
  if (!node) return nullptr;
  memset(node, 0, sizeof *node);
  for (int i = 0; i < BTREE_MAX_KEYS; i++) {
    node->key[i] = static_cast<bData_t*>(BTreeMalloc(sizeof(bData_t)));
    if (!node->key[i]) {
      for (int j = 0; j < i; j++) BTreeFree(reinterpret_cast<void**>(&node->key[j]));
      BTreeFree(reinterpret_cast<void**>(&node));
      return nullptr;
    }
    node->key[i]->size = 0;
    node->key[i]->data = nullptr;
  }
  return node;
}

void dsBPlusTree::FreeMemory(bNodeType_t* node) {
  for (int i = 0; i < BTREE_ORDER && node->branch[i]; i++) FreeMemory(node->branch[i]);
  for (int i = 0; i < node->count; i++)
    if (node->key[i]->data) BTreeFree(&node->key[i]->data);
  for (int i = 0; i < BTREE_MAX_KEYS; i++) BTreeFree(reinterpret_cast<void**>(&node->key[i]));
  BTreeFree(reinterpret_cast<void**>(&node));
}

/* Whether x is in node; pos is its index, or else the branch to follow.
   At most count comparisons. */
bool dsBPlusTree::SearchNode(void* x, bNodeType_t* node, int* pos) {
  int p = 0;
  compare_t c = bLessThan;
  while (p < node->count) {
    c = m_compare(x, node->key[p]->data);
    if (c != bGreaterThan) break;
    p++;
  }
  *pos = p;
  return p < node->count && c == bEqualTo;
}

void* dsBPlusTree::SearchTree(void* x, bNodeType_t* node) {
  while (node) {
    int pos = 0;
    if (SearchNode(x, node, &pos)) return node->key[pos]->data;
    node = node->branch[pos];
  }
  return nullptr;
}

void* dsBPlusTree::SearchItem(void* key, bCompareRtn compare) {
  if (compare) m_compare = compare;
  if (!key || !m_compare) return nullptr;
  return SearchTree(key, m_root);
}

/* Nodes that inserting x will create: one per full node that splits, from
   the leaf upwards, and a new root when the root splits too. */
int dsBPlusTree::NodesNeeded(void* x, bool* duplicate) {
  *duplicate = false;
  if (!m_root) return 1;
  int depth = 0, trailingFull = 0;
  for (bNodeType_t* node = m_root; node;) {
    int pos = 0;
    if (SearchNode(x, node, &pos)) {
      *duplicate = true;
      return 0;
    }
    depth++;
    trailingFull = node->count == BTREE_MAX_KEYS ? trailingFull + 1 : 0;
    node = node->branch[pos];
  }
  return trailingFull + (trailingFull == depth ? 1 : 0);
}

static bNodeType_t* takeNode(bNodeType_t** spare) {
  bNodeType_t* node = *spare;
  if (node) {
    *spare = node->next;
    node->next = nullptr;
  }
  return node;
}

int16_t dsBPlusTree::IsertItem(void* key, int size, bCopyRtn copy, bCompareRtn compare) {
  m_copy = copy;
  m_compare = compare;
  if (!key || !copy || !compare || size <= 0) return BTREE_NO_MEMORY;
  void* block = BTreeMalloc(static_cast<unsigned long>(size));
  if (!block) return BTREE_NO_MEMORY;
  /* A key the copy routine could not fill is not stored. */
  if (m_copy(key, block) != 0) {
    BTreeFree(&block);
    return BTREE_NO_MEMORY;
  }
  m_newKey = block;
  bData_t x = {static_cast<uint32_t>(size), block};
  int16_t rc = InsertNode(x);
  if (rc != BTREE_OK) BTreeFree(&block);
  m_newKey = nullptr;
  return rc;
}

int16_t dsBPlusTree::InsertNode(bData_t x) {
  bool duplicate = false;
  int needed = NodesNeeded(x.data, &duplicate);
  if (duplicate) return BTREE_DUPLICATE;

  /* Every node the insertion creates is allocated before the tree changes,
     so that running out of memory leaves the tree as it was. */
  bNodeType_t* spare = nullptr;
  for (int i = 0; i < needed; i++) {
    bNodeType_t* node = NewNode();
    if (!node) {
      while (bNodeType_t* n = takeNode(&spare)) FreeMemory(n);
      return BTREE_NO_MEMORY;
    }
    node->next = spare;
    spare = node;
  }

  bData_t up = {0, nullptr};
  bNodeType_t* upRight = nullptr;
  int16_t rc = PushDown(x, m_root, &up, &upRight, &spare);
  if (rc == BTREE_PASS_UP) {
    bNodeType_t* newRoot = takeNode(&spare);
    if (!newRoot) newRoot = NewNode();
    if (!newRoot) {
      rc = BTREE_NO_MEMORY; /* not reached: the node was allocated above */
    } else {
      newRoot->count = 1;
      *newRoot->key[0] = up;
      newRoot->branch[0] = m_root;
      newRoot->branch[1] = upRight;
      newRoot->next = nullptr;
      m_root = newRoot;
      rc = BTREE_OK;
    }
  }
  while (bNodeType_t* n = takeNode(&spare)) FreeMemory(n);
  return rc;
}

int16_t dsBPlusTree::PushDown(bData_t x, bNodeType_t* node, bData_t* up, bNodeType_t** upRight,
                              bNodeType_t** spare) {
  if (!node) {
    *up = x;
    *upRight = nullptr;
    return BTREE_PASS_UP;
  }
  int pos = 0;
  if (SearchNode(x.data, node, &pos)) return BTREE_DUPLICATE;
  int16_t rc = PushDown(x, node->branch[pos], up, upRight, spare);
  if (rc != BTREE_PASS_UP) return rc;
  if (node->count < BTREE_MAX_KEYS) return PushIn(*up, *upRight, node, pos);
  rc = Split(*up, *upRight, node, pos, up, upRight, spare);
  if (rc != BTREE_OK) return rc;
  return BTREE_PASS_UP;
}

/* Places x at pos of a node that has room; right becomes branch pos+1. */
int16_t dsBPlusTree::PushIn(bData_t x, bNodeType_t* right, bNodeType_t* node, int pos) {
  if (node->key[node->count]->data) return BTREE_HOLDER_FULL;
  for (int i = node->count; i > pos; i--) {
    *node->key[i] = *node->key[i - 1];
    node->branch[i + 1] = node->branch[i];
  }
  *node->key[pos] = x;
  node->branch[pos + 1] = right;
  node->count++;
  return BTREE_OK;
}

/* Splits a full node around x (to go in at pos); the separator and the new
   right node are passed up through up and upRight. */
int16_t dsBPlusTree::Split(bData_t x, bNodeType_t* xRight, bNodeType_t* node, int pos,
                           bData_t* up, bNodeType_t** upRight, bNodeType_t** spare) {
  bNodeType_t* right = takeNode(spare);
  if (!right) right = NewNode();
  if (!right) return BTREE_NO_MEMORY; /* not reached: the node was allocated above */

  const int minKeys = BTREE_MAX_KEYS / 2;
  int median = pos <= minKeys ? minKeys : minKeys + 1;
  for (int i = median; i < BTREE_MAX_KEYS; i++) {
    *right->key[i - median] = *node->key[i];
    node->key[i]->size = 0;
    node->key[i]->data = nullptr;
    right->branch[i - median + 1] = node->branch[i + 1];
    node->branch[i + 1] = nullptr;
  }
  right->count = static_cast<int16_t>(BTREE_MAX_KEYS - median);
  node->count = static_cast<int16_t>(median);

  int16_t rc = pos <= minKeys ? PushIn(x, xRight, node, pos)
                              : PushIn(x, xRight, right, pos - median);
  if (rc != BTREE_OK) return rc;

  node->count--;
  *up = *node->key[node->count];
  node->key[node->count]->size = 0;
  node->key[node->count]->data = nullptr;
  right->branch[0] = node->branch[node->count + 1];
  node->branch[node->count + 1] = nullptr;

  right->next = node->next;
  node->next = right;
  *upRight = right;
  return BTREE_OK;
}
