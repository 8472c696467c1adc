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
#include <unordered_set>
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

class node_set {
 public:
  // Add the item unless it is present already.
  void v_add_node_in_set(const TiXmlNode* XNp_node);
  void v_add_attrib_in_set(const TiXmlAttribute* XAp_attrib);
  void v_add_item_in_set(const node_set_item& item);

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
  // hash set (one allocation per item) for the small sets most steps make.
  static constexpr std::size_t kLinearSearchLimit = 16;

  std::vector<node_set_item> m_items;
  // The same items once there are more than kLinearSearchLimit of them, to
  // find duplicates without a linear search; empty until then.
  std::unordered_set<const TiXmlBase*> m_members;
};

// A copy of `a`, then every item of `b` that is not already present, in b's
// order.
node_set ns_union(const node_set& a, const node_set& b);

}  // namespace TinyXPath
