// Named-object tree: a character trie of fixed-size nodes with child lists.
#include "engine/xml_data.h"

#include <cstring>

#include "engine/memory.h"

namespace {

// Sizes are kept in 32-bit signed byte counts, so MAX_NODES is the largest node count whose array
// size still fits in one.
constexpr std::int32_t NODE_BYTES = static_cast<std::int32_t>(sizeof(xml_node));
constexpr std::int32_t MAX_NODES = INT32_MAX / NODE_BYTES;

// Node 0, the root, counts as valid here. Numbers at or past the current array length do not.
bool valid_node(std::int32_t node, const xml_data* tree) {
  return tree != nullptr && tree->nodes != nullptr && node >= 0 && node < xml_node_count(tree);
}

// A node has no "in use" flag: it is free when no name ends in it, none continues through it and
// it is not busy. A node just linked into the trie therefore looks free until it gets a
// continuation or its object flag.
bool is_free(const xml_node& n) {
  if (n.object != 0 || n.busy != 0) return false;
  for (std::int32_t e : n.next) {
    if (e != 0) return false;
  }
  return true;
}

bool valid_name_char(char c) {
  // Where char is signed, codes above 127 would be negative. The cast turns them into 128..255,
  // which the range check rejects.
  const auto u = static_cast<unsigned char>(c);
  return u >= XML_FIRST_CHAR && u < XML_FIRST_CHAR + XML_CHARS;
}

// Adds `child` to the children of `parent` unless it is listed already.
void link_child(std::int32_t parent, std::int32_t child, xml_data* tree) {
  // `child` must not be 0, because 0 marks an empty slot in the list.
  xml_node* p = &tree->nodes[parent];
  if (p->childs == nullptr) {
    p->childs =
        static_cast<std::int32_t*>(mem_new(MEM_HEAP_DYNAMIC, XML_GROW_CHILDS * 4, "childs", 0));
    if (p->childs == nullptr) return;
    std::memset(p->childs, 0, XML_GROW_CHILDS * 4);
  }
  // The capacity is not stored but derived from the block size: the first block of 64 bytes gives
  // 16 slots.
  const auto capacity = static_cast<std::int32_t>(mem_get_size(p->childs) / 4);
  std::int32_t free_slot = -1;
  // The scan goes on past the first empty slot, since the child may still be listed further along.
  for (std::int32_t k = 0; k < capacity; ++k) {
    if (p->childs[k] == child) return;
    if (p->childs[k] == 0 && free_slot < 0) free_slot = k;
  }
  if (free_slot < 0) {
    void* grown = mem_resize(p->childs, (capacity + XML_GROW_CHILDS) * 4);
    p->childs = static_cast<std::int32_t*>(grown);
    if (grown == nullptr) {
      p->childs_num = 0;
      return;
    }
    // The first slot behind the old ones is the new child's, e.g. slot 16 when a list of 16 was
    // full.
    free_slot = capacity;
  }
  p->childs[free_slot] = child;
  ++p->childs_num;
}

}  // namespace

// Overwrites the node pointer without freeing anything, so a tree in use has to go through
// xml_close first. If the allocation fails, the tree is left with null nodes and size 0, which the
// other functions treat as having no nodes.
void xml_init(xml_data* tree) {
  const std::int32_t bytes = XML_GROW_NODES * NODE_BYTES;
  tree->nodes = static_cast<xml_node*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(bytes), "xml tree", 0));
  tree->size = 0;
  if (tree->nodes == nullptr) return;
  std::memset(static_cast<void*>(tree->nodes), 0, static_cast<std::size_t>(bytes));
  tree->size = bytes;
  // The root is an object from the start, so it can hold a value and a type although no name leads
  // to it.
  tree->nodes[0].object = 1;
}

void xml_close(xml_data* tree) {
  if (tree->nodes != nullptr) {
    const std::int32_t count = xml_node_count(tree);
    for (std::int32_t k = 0; k < count; ++k) {
      // The blocks hanging from each node go first, as their pointers are lost with the array.
      mem_free(tree->nodes[k].name);
      mem_free(tree->nodes[k].childs);
      mem_free(tree->nodes[k].data);
    }
    mem_free(tree->nodes);
  }
  // With the pointer cleared, a second close finds nothing left to free.
  tree->nodes = nullptr;
  tree->size = 0;
}

std::int32_t xml_node_count(const xml_data* tree) {
  return (tree == nullptr || tree->nodes == nullptr) ? 0 : tree->size / NODE_BYTES;
}

xml_node* xml_get_node_ptr(std::int32_t node, xml_data* tree) {
  return valid_node(node, tree) ? &tree->nodes[node] : nullptr;
}

// Returns a node number without reserving it: two calls in a row give the same node unless the
// first result is put to use in between.
std::int32_t xml_create_node(xml_data* tree) {
  if (tree == nullptr || tree->nodes == nullptr) return 0;
  const std::int32_t count = xml_node_count(tree);
  // The search starts at 1, since 0 is the root and also means "none" in the next tables.
  for (std::int32_t k = 1; k < count; ++k) {
    if (is_free(tree->nodes[k])) return k;
  }
  // Keeps the byte count computed below within 32 bits.
  if (count > MAX_NODES - XML_GROW_NODES) return 0;
  // Grow by 16 cleared nodes; on failure the old array stays in place.
  const std::int32_t bytes = (count + XML_GROW_NODES) * NODE_BYTES;
  auto* grown = static_cast<xml_node*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(bytes), "xml tree", 0));
  if (grown == nullptr) return 0;
  // The copy takes over the name, childs and data pointers, so only the old array is freed.
  // Pointers into that array, such as those from xml_get_node_ptr, are stale after growth, while
  // node numbers stay good.
  std::memcpy(static_cast<void*>(grown), tree->nodes, static_cast<std::size_t>(tree->size));
  std::memset(static_cast<void*>(grown + count), 0, static_cast<std::size_t>(bytes - tree->size));
  mem_free(tree->nodes);
  tree->nodes = grown;
  tree->size = bytes;
  return count;
}

std::int32_t xml_find_object(std::int32_t start, const char* name, xml_data* tree) {
  if (name == nullptr || name[0] == '\0' || !valid_node(start, tree)) return 0;
  const std::size_t len = std::strlen(name);
  // The whole name is checked before the trie is touched, so a bad character leaves no half-built
  // path behind.
  for (std::size_t i = 0; i < len; ++i) {
    if (!valid_name_char(name[i])) return 0;
  }

  bool created = false;
  std::int32_t cur = start;
  for (std::size_t i = 0; i < len; ++i) {
    // One table index per character: '.' (46) gives 14 and 'a' (97) gives 65.
    const std::int32_t idx = static_cast<unsigned char>(name[i]) - XML_FIRST_CHAR;
    if (tree->nodes[cur].next[idx] == 0) {
      // Busy keeps the node being extended from being taken as free, the
      // start node too: a free start node would otherwise continue its own
      // name and the trie would point back into itself.
      const std::uint8_t was_busy = tree->nodes[cur].busy;
      tree->nodes[cur].busy = 1;
      // This call may replace tree->nodes, which is why the walk keeps the number `cur` and
      // indexes the array afresh each time.
      const std::int32_t fresh = xml_create_node(tree);
      tree->nodes[cur].busy = was_busy;
      if (fresh == 0) return 0;
      tree->nodes[cur].next[idx] = fresh;
      created = true;
    }
    cur = tree->nodes[cur].next[idx];
  }
  // The path may already exist as the beginning of a longer name. Such a node becomes an object
  // now and needs its name and parent link like a new one.
  if (tree->nodes[cur].object == 0) created = true;
  tree->nodes[cur].object = 1;
  if (!created) return cur;

  mem_free(tree->nodes[cur].name);
  tree->nodes[cur].name =
      static_cast<char*>(mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(len + 1), name, 0));
  if (tree->nodes[cur].name != nullptr) std::memcpy(tree->nodes[cur].name, name, len + 1);

  // The parent is the part before the last "." (a leading "." alone does not count).
  std::int32_t parent = 0;
  const char* dot = std::strrchr(name, '.');
  if (dot != nullptr && dot != name) {
    const auto plen = static_cast<std::size_t>(dot - name);
    char local[256];
    char* parent_name = local;
    // Parent names of up to 255 characters fit the local buffer with their terminator; longer ones
    // get a temporary block.
    if (plen >= sizeof local) {
      parent_name = static_cast<char*>(
          mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(plen + 1), "xml_find_object", 0));
      if (parent_name == nullptr) return cur;
    }
    std::memcpy(parent_name, name, plen);
    parent_name[plen] = '\0';
    // The recursion strips one part per level. In an empty tree "a.b" takes nodes 1, 2 and 3; the
    // lookup of "a" then turns node 1 into an object under the root, and node 3 is listed under
    // node 1.
    parent = xml_find_object(0, parent_name, tree);
    if (parent_name != local) mem_free(parent_name);
  }
  if (parent != cur) link_child(parent, cur, tree);
  return cur;
}

// A result of 0 can mean a stored 0, an invalid number or a node where no name ends.
std::int32_t xml_get_value(std::int32_t node, xml_data* tree) {
  return (valid_node(node, tree) && tree->nodes[node].object != 0) ? tree->nodes[node].value : 0;
}

std::int32_t xml_get_type(std::int32_t node, xml_data* tree) {
  return (valid_node(node, tree) && tree->nodes[node].object != 0) ? tree->nodes[node].type : 0;
}

void xml_set_value(std::int32_t node, std::int32_t value, std::uint32_t type, xml_data* tree) {
  if (!valid_node(node, tree) || tree->nodes[node].object == 0) return;
  tree->nodes[node].value = value;
  // Type 0 means "keep the present type", so a value can be changed without knowing it.
  if (type != 0) tree->nodes[node].type = static_cast<std::int32_t>(type);
}

namespace {

// Block size for xsize * ysize bytes behind the 8-byte header; -1 when the
// sizes are negative or the block would not fit the memory manager's range.
std::int64_t data_block_size(std::int32_t xsize, std::int32_t ysize) {
  if (xsize < 0 || ysize < 0) return -1;
  // The product is formed in 64 bits, so 65536 x 65536 is seen as too large instead of wrapping to
  // 0. A size of 0 is allowed and gives a block of just the header.
  const std::int64_t bytes = std::int64_t{xsize} * ysize + 8;
  return bytes > INT32_MAX - 64 ? -1 : bytes;
}

}  // namespace

std::int32_t* xml_create_data(std::int32_t node, std::int32_t xsize, std::int32_t ysize,
                              xml_data* tree) {
  if (!valid_node(node, tree)) return nullptr;
  xml_node* n = &tree->nodes[node];
  // The old block goes before the sizes are checked, so a refused size leaves the node without
  // data.
  mem_free(n->data);
  n->data = nullptr;
  const std::int64_t bytes = data_block_size(xsize, ysize);
  if (bytes < 0) return nullptr;
  n->data = static_cast<std::int32_t*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(bytes), "data", 0));
  if (n->data != nullptr) {
    n->data[0] = xsize;
    n->data[1] = ysize;
  }
  return n->data;
}

void xml_resize_data(std::int32_t node, std::int32_t xsize, std::int32_t ysize, xml_data* tree) {
  if (!valid_node(node, tree) || tree->nodes[node].data == nullptr) return;
  const std::int64_t bytes = data_block_size(xsize, ysize);
  // Unlike xml_create_data, a refused size leaves the existing block as it was.
  if (bytes < 0) return;
  xml_node* n = &tree->nodes[node];
  // The block may move, so header and data pointers fetched earlier must be fetched again. Rows
  // are not rearranged for a new xsize.
  n->data = static_cast<std::int32_t*>(mem_resize(n->data, static_cast<std::int32_t>(bytes)));
  if (n->data != nullptr) {
    n->data[0] = xsize;
    n->data[1] = ysize;
  }
}

std::int32_t* xml_get_data_header(std::int32_t node, xml_data* tree) {
  return valid_node(node, tree) ? tree->nodes[node].data : nullptr;
}

std::uint8_t* xml_get_data_ptr(std::int32_t node, xml_data* tree) {
  std::int32_t* header = xml_get_data_header(node, tree);
  // Skips the two 32-bit sizes at the front of the block.
  return header == nullptr ? nullptr : reinterpret_cast<std::uint8_t*>(header) + 8;
}

void xml_delete_data(std::int32_t node, xml_data* tree) {
  if (!valid_node(node, tree)) return;
  mem_free(tree->nodes[node].data);
  tree->nodes[node].data = nullptr;
}
