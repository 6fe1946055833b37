// Store of named objects addressed by dotted names ("a.b.c"): a character
// trie of fixed-size nodes; every object holds a value, a type, an optional
// two-dimensional data block and the list of its child objects. Looking a
// name up creates it and its missing parents. In-memory only.
#pragma once

#include <cstdint>

constexpr std::int32_t XML_FIRST_CHAR = 32;  // names use codes 32..125
constexpr std::int32_t XML_CHARS = 94;
constexpr std::int32_t XML_GROW_NODES = 16;
constexpr std::int32_t XML_GROW_CHILDS = 16;

struct xml_node {
  std::int32_t next[XML_CHARS];  // node continuing the name with code + 32, 0 none
  std::uint8_t object;           // a name ends here
  std::uint8_t busy;             // being extended, not free
  std::int32_t value;
  std::int32_t type;
  std::int32_t* data;    // block "data": xsize, ysize, then xsize * ysize bytes; or null
  char* name;            // full name, block named after the object; or null
  std::int32_t* childs;  // block "childs": child node numbers, 0 free; or null
  std::int32_t childs_num;
};

struct xml_data {
  xml_node* nodes;    // dynamic block "xml tree"
  std::int32_t size;  // bytes of the node array
};

void xml_init(xml_data* tree);
void xml_close(xml_data* tree);
std::int32_t xml_node_count(const xml_data* tree);
xml_node* xml_get_node_ptr(std::int32_t node, xml_data* tree);  // null when invalid
std::int32_t xml_create_node(xml_data* tree);                   // 0 when the array cannot grow
std::int32_t xml_find_object(std::int32_t start, const char* name, xml_data* tree);
std::int32_t xml_get_value(std::int32_t node, xml_data* tree);
std::int32_t xml_get_type(std::int32_t node, xml_data* tree);
void xml_set_value(std::int32_t node, std::int32_t value, std::uint32_t type, xml_data* tree);
std::int32_t* xml_create_data(std::int32_t node, std::int32_t xsize, std::int32_t ysize,
                              xml_data* tree);
void xml_resize_data(std::int32_t node, std::int32_t xsize, std::int32_t ysize, xml_data* tree);
std::int32_t* xml_get_data_header(std::int32_t node, xml_data* tree);
std::uint8_t* xml_get_data_ptr(std::int32_t node, xml_data* tree);
void xml_delete_data(std::int32_t node, xml_data* tree);
