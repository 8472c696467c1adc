// A set of DOM items selected by an expression: nodes and attributes of a
// TinyXML document, not owned.
//
// Each item is a pointer with a flag telling whether it is an attribute
// (TinyXML attributes are no nodes). An item is never present twice; items
// keep the order in which they were added until a sort into document order is
// asked for. The items must outlive the set: a set is only valid while the
// document it was selected from is neither changed nor destroyed.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TinyXPath {

struct node_set_item {
  const TiXmlBase* XBp_base = nullptr;
  bool o_attribute = false;

  const TiXmlNode* XNp_get_node() const;            // null for an attribute
  const TiXmlAttribute* XAp_get_attribute() const;  // null for a node
  // An attribute's value, or the node's value as the DOM keeps it: the name
  // of an element, the text of a text node or a comment.
  const char* cp_get_value() const;
};

// A set of pointers in one open-addressing table (linear probing, at most
// half full): no allocation per member, and a copy is one block copy.
class pointer_set {
 public:
  // Adds `pointer` (never null); false when it was present already.
  bool o_insert(const void* pointer);
  bool o_contains(const void* pointer) const;
  bool o_is_empty() const { return m_count == 0; }

 private:
  std::size_t u_slot_of(const void* pointer) const;
  void v_grow();

  std::vector<const void*> m_slots;
  std::size_t m_count = 0;
  unsigned m_shift = 64;  // 64 - log2 of the table size: the hash's top bits pick the slot
};

class node_set {
 public:
  // Add the item unless it is present already.
  void v_add_node_in_set(const TiXmlNode* XNp_node);
  void v_add_attrib_in_set(const TiXmlAttribute* XAp_attrib);
  void v_add_item_in_set(const node_set_item& item);
  // Adds an item the caller knows is not present, without looking for it.
  void v_add_new_item(const node_set_item& item);

  bool o_exist_in_set(const TiXmlBase* XBp_base) const;
  unsigned u_get_nb_node_in_set() const { return static_cast<unsigned>(m_items.size()); }
  bool o_is_empty() const { return m_items.empty(); }
  // Item `index`, which must be below the count.
  const node_set_item& item_get(unsigned index) const { return m_items[index]; }
  const std::vector<node_set_item>& v_get_items() const { return m_items; }

  // Puts the items into document order: the order of a pre-order walk of the
  // whole tree that `XNp_root` belongs to, an element's attributes right after
  // the element and before its children. Items the walk does not meet keep
  // their order after all the others.
  void v_document_sort(const TiXmlNode* XNp_root);

 private:
  // Sets up to this size find duplicates by a linear search, which beats a
  // hash table for the small sets most steps make.
  static constexpr std::size_t kLinearSearchLimit = 16;

  std::vector<node_set_item> m_items;
  // The same items once there are more than kLinearSearchLimit of them, to
  // find duplicates without a linear search; empty until then.
  pointer_set m_members;
};

// A copy of `a`, then every item of `b` that is not already present, in b's
// order.
node_set ns_union(const node_set& a, const node_set& b);

}  // namespace TinyXPath
