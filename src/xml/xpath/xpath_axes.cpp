/*
 * Walks a TinyXML tree to collect the items that an XPath axis selects, and to count elements
 * among their siblings. o_collect_axis dispatches to one helper per kind of walk, and these append
 * to the caller's node_set in the order they meet items, which for the backward axes is nearest
 * first. The double-slash functions walk a whole subtree in one loop without recursion.
 * sibling_positions remembers its last answers so that repeated position and size queries need not
 * recount; the tree must stay unchanged between its calls.
 */
#include "xml/xpath/xpath_axes.h"

#include <cstring>

#include "xml/xpath/lexico.h"

namespace TinyXPath {
namespace {

// The name test never holds a NUL (an expression ends at its first one), so
// comparing as C strings gives what comparing the texts would.
bool o_name_matches(const char* value, const std::string& name) {
  // The star is tested first and accepts whatever the value is, so callers that want elements
  // alone must check the node type themselves.
  return name == "*" || std::strcmp(value, name.c_str()) == 0;
}

// An element other than the root of absolute paths, with the name.
bool o_is_selectable_self(const TiXmlNode* node, const std::string& name, const TiXmlNode* root) {
  return node->ToElement() != nullptr && node != root && o_name_matches(node->Value(), name);
}

const TiXmlElement* XEp_previous_sibling_element(const TiXmlNode* node) {
  // TinyXML siblings include texts and comments, which are stepped over here.
  for (node = node->PreviousSibling(); node != nullptr; node = node->PreviousSibling()) {
    if (const TiXmlElement* element = node->ToElement()) return element;
  }
  return nullptr;
}

void v_children(const TiXmlNode* node, const std::string& name, node_set& out) {
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (o_name_matches(child->Value(), name)) out.v_add_node_in_set(child);
  }
}

void v_attributes(const TiXmlNode* node, const std::string& name, node_set& out) {
  const TiXmlElement* element = node->ToElement();
  if (element == nullptr) return;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    if (o_name_matches(attribute->Name(), name)) out.v_add_attrib_in_set(attribute);
  }
}

void v_ancestors(const TiXmlNode* node, const std::string& name, const TiXmlNode* root,
                 node_set& out) {
  // Goes from the nearest ancestor outwards and stops before root, so root is never selected; if
  // root is not on the chain, the walk ends at the top of the tree.
  for (const TiXmlNode* parent = node->Parent(); parent != nullptr && parent != root;
       parent = parent->Parent()) {
    if (o_name_matches(parent->Value(), name)) out.v_add_node_in_set(parent);
  }
}

// The element descendants of an element, in document order.
void v_descendants(const TiXmlNode* node, const std::string& name, node_set& out) {
  if (node->ToElement() == nullptr) return;
  const TiXmlNode* const top = node;
  const TiXmlNode* at = top->FirstChild();
  while (at != nullptr) {
    // The type check matters because the Value of a text node is its text: a text "b" would
    // otherwise match the name b.
    if (at->ToElement() != nullptr && o_name_matches(at->Value(), name)) out.v_add_node_in_set(at);
    if (at->FirstChild() != nullptr) {
      at = at->FirstChild();
      continue;
    }
    while (at != top && at->NextSibling() == nullptr) at = at->Parent();
    // Having climbed back to top means that the subtree is exhausted. Ending here keeps the walk
    // from going on into top's own siblings.
    at = at == top ? nullptr : at->NextSibling();
  }
}

// The following element siblings with the name, each followed by its own
// element children with the name.
void v_following_one_level(const TiXmlNode* node, const std::string& name, node_set& out) {
  for (const TiXmlElement* sibling = node->NextSiblingElement(); sibling != nullptr;
       sibling = sibling->NextSiblingElement()) {
    if (o_name_matches(sibling->Value(), name)) out.v_add_node_in_set(sibling);
    // The children are tested even when the sibling itself did not match.
    v_children(sibling, name, out);
  }
}

void v_following(const TiXmlNode* node, const std::string& name, node_set& out) {
  // Each round handles one level, starting with the node's own. If r holds a and d, and a holds b
  // and c, then from b the order is c, then d. The last round is for the element whose parent is
  // not an element.
  for (const TiXmlNode* at = node; at != nullptr; at = at->Parent()) {
    v_following_one_level(at, name, out);
    if (at->Parent() == nullptr || at->Parent()->ToElement() == nullptr) break;
  }
}

void v_following_siblings(const TiXmlNode* node, const std::string& name, node_set& out) {
  for (const TiXmlElement* sibling = node->NextSiblingElement(); sibling != nullptr;
       sibling = sibling->NextSiblingElement()) {
    if (o_name_matches(sibling->Value(), name)) out.v_add_node_in_set(sibling);
  }
}

// Nearest first; with `children`, each sibling is followed by its element
// children with the name.
void v_preceding_siblings(const TiXmlNode* node, const std::string& name, bool children,
                          node_set& out) {
  // For siblings a, b, c and the node c, this visits b and then a. The children of each sibling
  // still come in document order.
  for (const TiXmlElement* sibling = XEp_previous_sibling_element(node); sibling != nullptr;
       sibling = XEp_previous_sibling_element(sibling)) {
    if (o_name_matches(sibling->Value(), name)) out.v_add_node_in_set(sibling);
    if (children) v_children(sibling, name, out);
  }
}

void v_children_of_type(const TiXmlNode* node, int type, node_set& out) {
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    // A negative type accepts every child. Attributes are never among them, as TinyXML keeps these
    // apart from the child nodes.
    if (type < 0 || child->Type() == type) out.v_add_node_in_set(child);
  }
}

}  // namespace

// Appends what the axis selects from node, which must not be null. True means that the axis is
// supported, even if nothing matched; on false, out is unchanged. The comment, node and text cases
// select by node type and ignore name.
bool o_collect_axis(std::int32_t axis, const TiXmlNode* node, const std::string& name,
                    const TiXmlNode* root, node_set& out) {
  switch (axis) {
    case i_axis_none:
    case lex_child:
      v_children(node, name, out);
      return true;
    case i_axis_at:
    case lex_attribute:
      v_attributes(node, name, out);
      return true;
    case lex_ancestor:
      v_ancestors(node, name, root, out);
      return true;
    case lex_ancestor_or_self:
      // The node goes in before its ancestors, which keeps the nearest-first order of v_ancestors.
      if (o_is_selectable_self(node, name, root)) out.v_add_node_in_set(node);
      v_ancestors(node, name, root, out);
      return true;
    case lex_descendant:
      v_descendants(node, name, out);
      return true;
    case lex_descendant_or_self:
      if (o_is_selectable_self(node, name, root)) out.v_add_node_in_set(node);
      v_descendants(node, name, out);
      return true;
    case lex_following:
      v_following(node, name, out);
      return true;
    case lex_following_sibling:
      v_following_siblings(node, name, out);
      return true;
    case lex_parent:
      if (node->Parent() != nullptr && o_name_matches(node->Parent()->Value(), name)) {
        out.v_add_node_in_set(node->Parent());
      }
      return true;
    case lex_preceding:
      v_preceding_siblings(node, name, true, out);
      return true;
    case lex_preceding_sibling:
      v_preceding_siblings(node, name, false, out);
      return true;
    case lex_self:
      if (o_is_selectable_self(node, name, root)) out.v_add_node_in_set(node);
      return true;
    case lex_comment:
      v_children_of_type(node, TiXmlNode::TINYXML_COMMENT, out);
      return true;
    case lex_node:
      v_children_of_type(node, -1, out);
      return true;
    case lex_text:
      v_children_of_type(node, TiXmlNode::TINYXML_TEXT, out);
      return true;
    default:
      return false;  // the namespace axis, or no axis at all
  }
}

node_set ns_double_slash_set(const TiXmlNode* root, const TiXmlNode* base) {
  node_set set;
  set.v_add_node_in_set(root);
  // The walk meets each node of the base's tree once; when the root is the
  // base's parent (as for every evaluation) it is outside that tree, so no
  // item can be present already and none is looked for.
  const bool all_new = root != nullptr && base->Parent() == root;
  // The unchecked add saves a lookup per item, but is correct only while all_new holds; otherwise
  // the base's tree may contain the root added above.
  const auto add = [&set, all_new](const node_set_item& item) {
    if (all_new) {
      set.v_add_new_item(item);
    } else {
      set.v_add_item_in_set(item);
    }
  };
  const TiXmlNode* at = base;
  while (at != nullptr) {
    add({at, false});
    if (const TiXmlElement* element = at->ToElement()) {
      for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
           attribute = attribute->Next()) {
        add({attribute, true});
      }
    }
    if (at->FirstChild() != nullptr) {
      at = at->FirstChild();
      continue;
    }
    // Back up to the nearest node below the base that has a following
    // element sibling.
    while (at != base && at->NextSiblingElement() == nullptr) at = at->Parent();
    // Reaching base on the way up ends the walk, so siblings of base are not visited.
    at = at == base ? nullptr : at->NextSiblingElement();
  }
  return set;
}

// Adds without looking for duplicates, so it may be called only once per parent for the same set.
void v_add_new_children(const TiXmlNode* node, const std::string& name, node_set& out) {
  const bool any = name == "*";
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (any || std::strcmp(child->Value(), name.c_str()) == 0) out.v_add_new_item({child, false});
  }
}

// The walk of ns_double_slash_set; attributes hold no children and are not
// visited. Every node is met once, so no child is met twice.
node_set ns_double_slash_children(const TiXmlNode* root, const TiXmlNode* base,
                                  const std::string& name) {
  node_set set;
  // The root must lie outside the base's tree, or its children would be added a second time by the
  // walk. Matches are grouped by parent and not in document order: if a holds b and d, and b holds
  // c, the star gives b, d, c for the walk from a.
  v_add_new_children(root, name, set);
  const TiXmlNode* at = base;
  while (at != nullptr) {
    v_add_new_children(at, name, set);
    // A text or comment may be reached as a first child; it has no element children and adds
    // nothing.
    if (at->FirstChild() != nullptr) {
      at = at->FirstChild();
      continue;
    }
    while (at != base && at->NextSiblingElement() == nullptr) at = at->Parent();
    at = at == base ? nullptr : at->NextSiblingElement();
  }
  return set;
}

// Positions start at 1. Among siblings a, b, a, the last one is at 3, or at 2 when by_name counts
// only elements of the same name. An element without a parent counts as its own only sibling.
int i_element_position(const TiXmlElement* element, bool by_name) {
  const TiXmlNode* parent = element->Parent();
  if (parent == nullptr) return 1;
  int position = 0;
  for (const TiXmlElement* sibling = parent->FirstChildElement(); sibling != nullptr;
       sibling = sibling->NextSiblingElement()) {
    if (!by_name || std::strcmp(sibling->Value(), element->Value()) == 0) ++position;
    // The test follows the count, so that the element itself is included.
    if (sibling == element) break;
  }
  return position;
}

// Counts as i_element_position does but runs through all the siblings: a, b, a gives 3 for the
// first a, or 2 by name.
int i_element_size(const TiXmlElement* element, bool by_name) {
  const TiXmlNode* parent = element->Parent();
  if (parent == nullptr) return 1;
  int size = 0;
  for (const TiXmlElement* sibling = parent->FirstChildElement(); sibling != nullptr;
       sibling = sibling->NextSiblingElement()) {
    if (!by_name || std::strcmp(sibling->Value(), element->Value()) == 0) ++size;
  }
  return size;
}

const TiXmlElement* XEp_nth_child(const TiXmlNode* node, const std::string& name, int position) {
  if (position < 1) return nullptr;
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // Only a match lowers position, because && skips the decrement otherwise. For the second a
    // among a, b, a, it goes from 2 to 1, stays at 1 for b, and reaches 0 at the last child.
    if (o_name_matches(child->Value(), name) && --position == 0) return child;
  }
  return nullptr;
}

const TiXmlElement* XEp_last_child(const TiXmlNode* node, const std::string& name) {
  // Searching from the end makes the first match the last child with the name, without visiting
  // the earlier children.
  for (const TiXmlNode* child = node->LastChild(); child != nullptr;
       child = child->PreviousSibling()) {
    const TiXmlElement* element = child->ToElement();
    if (element != nullptr && o_name_matches(element->Value(), name)) return element;
  }
  return nullptr;
}

namespace {

// Tells whether sibling belongs to the numbering that element has: every sibling does, unless
// by_name limits it to the same name.
bool o_counts_with(const TiXmlElement* sibling, const TiXmlElement* element, bool by_name) {
  return !by_name || std::strcmp(sibling->Value(), element->Value()) == 0;
}

}  // namespace

// Continues from the remembered position instead of the first sibling: if m_last is at 2 and
// element is the third counted sibling after it, the result is 5. Zero means that element was not
// met, which is unambiguous because positions start at 1.
int sibling_positions::i_count_forwards(const TiXmlElement* element, bool by_name) const {
  int position = m_last_position;
  for (const TiXmlElement* sibling = m_last->NextSiblingElement(); sibling != nullptr;
       sibling = sibling->NextSiblingElement()) {
    if (o_counts_with(sibling, element, by_name)) ++position;
    if (sibling == element) return position;
  }
  return 0;
}

// The mirror of i_count_forwards: from a remembered 5, the nearest counted sibling before m_last
// is at 4. Zero again means not met.
int sibling_positions::i_count_backwards(const TiXmlElement* element, bool by_name) const {
  int position = m_last_position;
  for (const TiXmlElement* sibling = XEp_previous_sibling_element(m_last); sibling != nullptr;
       sibling = XEp_previous_sibling_element(sibling)) {
    if (o_counts_with(sibling, element, by_name)) --position;
    if (sibling == element) return position;
  }
  return 0;
}

int sibling_positions::i_position(const TiXmlElement* element, bool by_name) {
  if (element->Parent() == nullptr) return 1;
  int position = 0;
  // The remembered position can be reused only within the same numbering: the same parent, the
  // same by_name and, when counting by name, the same name. A position among the b elements says
  // nothing about an a.
  const bool counted_on = m_last != nullptr && m_last_by_name == by_name &&
                          m_last->Parent() == element->Parent() &&
                          o_counts_with(m_last, element, by_name);
  if (counted_on && m_last == element) return m_last_position;
  if (counted_on) {
    // m_last and element are distinct siblings that count alike: one of the
    // two walks meets element.
    position =
        m_backwards ? i_count_backwards(element, by_name) : i_count_forwards(element, by_name);
    // A miss means that element lies on the other side of m_last. The new direction is kept for
    // later calls, so a caller going through siblings in reverse pays for the failed walk only
    // once.
    if (position == 0) {
      m_backwards = !m_backwards;
      position =
          m_backwards ? i_count_backwards(element, by_name) : i_count_forwards(element, by_name);
    }
  }
  // Nothing usable was remembered, so count from the first sibling.
  if (position == 0) position = i_element_position(element, by_name);
  m_last = element;
  m_last_by_name = by_name;
  m_last_position = position;
  return position;
}

int sibling_positions::i_size(const TiXmlElement* element, bool by_name) {
  const TiXmlNode* parent = element->Parent();
  if (parent == nullptr) return 1;
  // One size is remembered, valid for its parent, mode and, when counting by name, element name.
  // Asking for a, then b, then a under one parent by name therefore counts three times, while
  // repeated queries for a count once.
  if (parent != m_size_parent || by_name != m_size_by_name ||
      (by_name && m_size_name != element->Value())) {
    m_size_parent = parent;
    m_size_by_name = by_name;
    m_size_name = by_name ? element->Value() : "";
    m_size = i_element_size(element, by_name);
  }
  return m_size;
}

}  // namespace TinyXPath
