// What one location step selects from one node: the axes, the node-type
// tests, the set a "//" path starts from, and an element's position among its
// siblings.
//
// Every walk here is a loop over TinyXML's parent and sibling links, never a
// recursion, so a deep document cannot exhaust the stack.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>

#include "xml/xpath/node_set.h"

namespace TinyXPath {

// The axis number of a step: 0 when no axis is written (the child axis), 1
// for "@" (the attribute axis), otherwise the token kind of the axis name
// (41-53) or, after a node-type test, of the node type (55-57).
inline constexpr std::int32_t i_axis_none = 0;
inline constexpr std::int32_t i_axis_at = 1;

// Adds to `out` what axis `axis` selects from `node` with the name test
// `name` ("*" or a name compared exactly, a "prefix:name" as written). `root`
// is the root of absolute paths, which the ancestor and self axes never
// select. Returns false for an axis that is not supported (namespace, or a
// number that is no axis).
bool o_collect_axis(std::int32_t axis, const TiXmlNode* node, const std::string& name,
                    const TiXmlNode* root, node_set& out);

// The set a path starting with "//" runs its first step on: the root, then
// the base node, its attributes and every node reached from it by descending
// to a first child and moving on to following element siblings, the same way
// below each of them.
node_set ns_double_slash_set(const TiXmlNode* root, const TiXmlNode* base);

// What a child step with the name test `name` selects from every node of
// ns_double_slash_set(root, base), in the same order, found in one walk
// without building that set. `root` must be the parent of `base`.
node_set ns_double_slash_children(const TiXmlNode* root, const TiXmlNode* base,
                                  const std::string& name);

// The element children of `node` that the name test `name` selects, added to
// `out` without looking for them there: the caller knows none is present
// (children of nodes that are all distinct are distinct).
void v_add_new_children(const TiXmlNode* node, const std::string& name, node_set& out);

// The 1-based place of `element` among the element children of its parent,
// counting only those with its name when `by_name`.
int i_element_position(const TiXmlElement* element, bool by_name);

// The number of element children of the parent of `element`, counting only
// those with its name when `by_name`: the last position i_element_position
// gives among them.
int i_element_size(const TiXmlElement* element, bool by_name);

// The `position`-th of the element children of `node` that the name test
// `name` selects, or null: the child step's element whose position is
// `position`, found without walking the siblings after it.
const TiXmlElement* XEp_nth_child(const TiXmlNode* node, const std::string& name, int position);

// The last of the element children of `node` that the name test `name`
// selects, or null, found from the end without walking the others.
const TiXmlElement* XEp_last_child(const TiXmlNode* node, const std::string& name);

// The same positions and sizes for the elements of one step, asked in turn.
// A step selects the elements under each parent in document order (or, on
// the reverse axes, in reverse order), so each position is counted on from
// the element asked before, in the direction the last answer was found in,
// and a size is counted once per parent: a predicate over n siblings costs n
// steps, not n * n. The answers are those of the free functions above; the
// document must not change while the object is in use.
class sibling_positions {
 public:
  int i_position(const TiXmlElement* element, bool by_name);
  int i_size(const TiXmlElement* element, bool by_name);

 private:
  // Counts from m_last towards `element`, forwards or backwards; 0 when
  // `element` is not met.
  int i_count_forwards(const TiXmlElement* element, bool by_name) const;
  int i_count_backwards(const TiXmlElement* element, bool by_name) const;

  const TiXmlElement* m_last = nullptr;
  bool m_last_by_name = false;
  int m_last_position = 0;
  bool m_backwards = false;

  const TiXmlNode* m_size_parent = nullptr;
  bool m_size_by_name = false;
  std::string m_size_name;
  int m_size = 0;
};

}  // namespace TinyXPath
