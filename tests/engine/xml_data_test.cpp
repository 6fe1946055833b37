/*
 * Checks a tree of named values whose names are looked up one character at a time through a trie.
 * A dotted name such as "a.b.c" also creates the objects "a" and "a.b", and each object is listed
 * under the one before its last dot. Trie links and child lists are thus two separate structures
 * over one node array, and the tests compare both. Each test gets a fresh tree, and closing it
 * must leave the allocator's block list empty.
 */
#include "engine/xml_data.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/memory.h"

namespace {

struct xml_fixture : testing::Test {
  xml_data tree{};
  void SetUp() override { xml_init(&tree); }
  void TearDown() override {
    xml_close(&tree);
    EXPECT_EQ(dstart, nullptr);  // every block of the tree was released
  }

  // Takes the slot count from the block size, at 4 bytes per entry, because the block can be
  // larger than the number of children. A zero slot is unused: node 0 is the root and is nobody's
  // child. The node must exist, as the pointer is not checked.
  std::vector<std::int32_t> children(std::int32_t node) {
    std::vector<std::int32_t> out;
    const xml_node* n = xml_get_node_ptr(node, &tree);
    if (n->childs == nullptr) return out;
    for (std::uint32_t k = 0; k < mem_get_size(n->childs) / 4; ++k) {
      if (n->childs[k] != 0) out.push_back(n->childs[k]);
    }
    return out;
  }
  std::string name_of(std::int32_t node) { return xml_get_node_ptr(node, &tree)->name; }
};

using nodes = std::vector<std::int32_t>;

}  // namespace

TEST_F(xml_fixture, root_is_an_object) {
  EXPECT_STREQ(mem_get_name(tree.nodes), "xml tree");
  EXPECT_EQ(xml_node_count(&tree), 16);
  EXPECT_EQ(xml_get_value(0, &tree), 0);
  xml_set_value(0, 42, 3, &tree);
  xml_set_value(0, 43, 0, &tree);  // type 0 keeps the type
  EXPECT_EQ(xml_get_value(0, &tree), 43);
  EXPECT_EQ(xml_get_type(0, &tree), 3);
  EXPECT_EQ(xml_find_object(0, "", &tree), 0);
  EXPECT_EQ(xml_find_object(0, nullptr, &tree), 0);
  // Valid nodes are 0 to 15 here, so 16 is the first one out of range.
  EXPECT_EQ(xml_get_node_ptr(16, &tree), nullptr);
  EXPECT_EQ(xml_get_value(-1, &tree), 0);
}

TEST_F(xml_fixture, lookup_creates_the_parent_chain) {
  const std::int32_t abc = xml_find_object(0, "a.b.c", &tree);
  ASSERT_NE(abc, 0);
  EXPECT_EQ(name_of(abc), "a.b.c");
  EXPECT_STREQ(mem_get_name(xml_get_node_ptr(abc, &tree)->name), "a.b.c");
  const std::int32_t ab = xml_find_object(0, "a.b", &tree);
  const std::int32_t a = xml_find_object(0, "a", &tree);
  EXPECT_EQ(children(0), (nodes{a}));
  EXPECT_EQ(children(a), (nodes{ab}));
  EXPECT_EQ(children(ab), (nodes{abc}));
  EXPECT_EQ(xml_get_node_ptr(ab, &tree)->childs_num, 1);
  // A second lookup changes nothing.
  xml_set_value(abc, 9, 1, &tree);
  EXPECT_EQ(xml_find_object(0, "a.b.c", &tree), abc);
  EXPECT_EQ(xml_get_value(abc, &tree), 9);
  EXPECT_EQ(xml_get_node_ptr(0, &tree)->childs_num, 1);
  // A node that is only a trie step is no object.
  const std::int32_t dot = xml_get_node_ptr(a, &tree)->next['.' - 32];
  // Links are indexed by character code minus 32, so '.' (46) is entry 14. The dot after "a" is
  // only a step towards "a.b", and the value set on it below is ignored.
  EXPECT_EQ(xml_get_node_ptr(dot, &tree)->object, 0);
  xml_set_value(dot, 5, 5, &tree);
  EXPECT_EQ(xml_get_value(dot, &tree), 0);
}

TEST_F(xml_fixture, prefix_names_share_trie_nodes) {
  const std::int32_t ab = xml_find_object(0, "ab", &tree);
  const std::int32_t a_b = xml_find_object(0, "a.b", &tree);
  const std::int32_t a = xml_get_node_ptr(0, &tree)->next['a' - 32];
  EXPECT_EQ(xml_get_node_ptr(a, &tree)->object, 1);
  EXPECT_EQ(name_of(a), "a");
  // "ab" passes through the node for "a" without making it an object; "a.b" does that later. Hence
  // "a" comes second in the root's list although its node is older.
  EXPECT_EQ(children(0), (nodes{ab, a}));
  EXPECT_EQ(children(a), (nodes{a_b}));
  const std::int32_t dot_x = xml_find_object(0, ".x", &tree);
  EXPECT_EQ(dot_x,
            xml_get_node_ptr(xml_get_node_ptr(0, &tree)->next['.' - 32], &tree)->next['x' - 32]);
  EXPECT_EQ(children(0), (nodes{ab, a, dot_x}));  // ".x" has the root as parent
}

TEST_F(xml_fixture, node_array_and_child_lists_grow) {
  std::vector<std::int32_t> made;
  // Twenty one-letter names plus the root need 21 nodes, so the array of 16 has to grow to 32. The
  // checks below run after that growth and show that names and links survived it.
  for (char c = 'A'; c < 'A' + 20; ++c)
    made.push_back(xml_find_object(0, std::string(1, c).c_str(), &tree));
  EXPECT_EQ(xml_node_count(&tree), 32);
  EXPECT_EQ(std::set<std::int32_t>(made.begin(), made.end()).size(), 20u);
  for (std::size_t k = 0; k < made.size(); ++k) {
    EXPECT_EQ(name_of(made[k]), std::string(1, static_cast<char>('A' + k)));
    EXPECT_EQ(xml_find_object(0, name_of(made[k]).c_str(), &tree), made[k]);
  }
  EXPECT_EQ(children(0), made);
  EXPECT_EQ(xml_get_node_ptr(0, &tree)->childs_num, 20);
}

TEST_F(xml_fixture, data_blocks) {
  const std::int32_t n = xml_find_object(0, "pic", &tree);
  EXPECT_EQ(xml_get_data_ptr(n, &tree), nullptr);
  std::int32_t* header = xml_create_data(n, 4, 3, &tree);
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(mem_get_name(header), "data");
  // Two 4-byte header words and 4 * 3 data bytes make 20; the data therefore starts 8 bytes into
  // the block.
  EXPECT_EQ(mem_get_size(header), 20u);
  EXPECT_EQ(header[0], 4);
  EXPECT_EQ(header[1], 3);
  EXPECT_EQ(xml_get_data_ptr(n, &tree), reinterpret_cast<std::uint8_t*>(header) + 8);
  xml_get_data_ptr(n, &tree)[0] = 77;
  // The pointers are fetched again after this call, since a resize may move the block. Of the 25
  // bytes, the first keeps its value and the last, index 24, is new and reads as zero.
  xml_resize_data(n, 5, 5, &tree);
  EXPECT_EQ(xml_get_data_header(n, &tree)[0], 5);
  EXPECT_EQ(xml_get_data_ptr(n, &tree)[0], 77);
  EXPECT_EQ(xml_get_data_ptr(n, &tree)[24], 0);
  EXPECT_EQ(xml_create_data(n, -1, 3, &tree), nullptr);
  xml_create_data(n, 1, 1, &tree);
  xml_delete_data(n, &tree);
  EXPECT_EQ(xml_get_data_header(n, &tree), nullptr);
  xml_resize_data(n, 2, 2, &tree);  // nothing without data
  EXPECT_EQ(xml_get_data_header(n, &tree), nullptr);
}

TEST_F(xml_fixture, lookup_from_a_free_start_node_never_takes_that_node) {
  // The start node is marked busy while the first trie node is taken, so a
  // free start node never continues its own name: "x", "xx" and "xxx" from
  // node 1 are three distinct objects and no entry points back to its node.
  const std::int32_t x = xml_find_object(1, "x", &tree);
  // Starts again at node 1, walks through the node of "x" and adds one step, so the three names
  // form the chain 1, x, xx, xxx.
  const std::int32_t xx = xml_find_object(1, "xx", &tree);
  const std::int32_t xxx = xml_find_object(1, "xxx", &tree);
  EXPECT_NE(x, 1);
  EXPECT_NE(x, xx);
  EXPECT_NE(xx, xxx);
  EXPECT_NE(x, xxx);
  EXPECT_EQ(xml_get_node_ptr(1, &tree)->next['x' - 32], x);
  EXPECT_EQ(xml_get_node_ptr(x, &tree)->next['x' - 32], xx);
  EXPECT_EQ(xml_get_node_ptr(xx, &tree)->next['x' - 32], xxx);
  for (std::int32_t n : {1, x, xx, xxx}) EXPECT_NE(xml_get_node_ptr(n, &tree)->next['x' - 32], n);
  EXPECT_EQ(name_of(x), "x");
  EXPECT_EQ(name_of(xxx), "xxx");
  EXPECT_EQ(xml_find_object(1, "x", &tree), x);  // found again, nothing created
  // The busy mark lasts only for the lookup: the start node is free again afterwards.
  EXPECT_EQ(xml_get_node_ptr(1, &tree)->busy, 0);
}
