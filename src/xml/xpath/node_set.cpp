/*
 * Keeps selected DOM items in insertion order and rejects duplicates by address. While fewer than
 * 16 items are present, an add scans m_items; after that m_members, a hash table of the same
 * addresses, gives the answer. Once the table has a member it alone decides whether an item is
 * present, so every add must then update both containers. Sorting reorders m_items alone, and the
 * table stays valid because it stores no positions.
 */
#include "xml/xpath/node_set.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

namespace TinyXPath {

const TiXmlNode* node_set_item::XNp_get_node() const {
  return o_attribute ? nullptr : static_cast<const TiXmlNode*>(XBp_base);
}

const TiXmlAttribute* node_set_item::XAp_get_attribute() const {
  return o_attribute ? static_cast<const TiXmlAttribute*>(XBp_base) : nullptr;
}

const char* node_set_item::cp_get_value() const {
  // The flag picks the accessor whose result is not null; the other one would return null and be
  // dereferenced here.
  return o_attribute ? XAp_get_attribute()->Value() : XNp_get_node()->Value();
}

std::size_t pointer_set::u_slot_of(const void* pointer) const {
  // Fibonacci hashing of the address without its alignment bits.
  const std::uint64_t key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  // The shift keeps the top log2(size) bits: with 64 slots m_shift is 58 and the result lies in 0
  // to 63. Slots must exist before this is called, since a 64-bit value cannot be shifted by the
  // initial 64.
  return static_cast<std::size_t>(((key >> 3) * 0x9E3779B97F4A7C15ULL) >> m_shift);
}

bool pointer_set::o_contains(const void* pointer) const {
  if (m_slots.empty()) return false;
  // The mask wraps the probe round to slot 0, which needs a power-of-two size. The loop ends
  // because at least half of the slots are null.
  for (std::size_t slot = u_slot_of(pointer);; slot = (slot + 1) & (m_slots.size() - 1)) {
    if (m_slots[slot] == pointer) return true;
    if (m_slots[slot] == nullptr) return false;
  }
}

bool pointer_set::o_insert(const void* pointer) {
  // Growing before the probe guarantees a free slot: with 64 slots, the 33rd member gives 66 > 64
  // and doubles the table.
  if ((m_count + 1) * 2 > m_slots.size()) v_grow();
  for (std::size_t slot = u_slot_of(pointer);; slot = (slot + 1) & (m_slots.size() - 1)) {
    if (m_slots[slot] == pointer) return false;
    if (m_slots[slot] == nullptr) {
      m_slots[slot] = pointer;
      ++m_count;
      return true;
    }
  }
}

void pointer_set::v_grow() {
  std::vector<const void*> old(std::max<std::size_t>(64, m_slots.size() * 2), nullptr);
  // After the swap, old holds the former slots and m_slots the larger, null-filled table. Every
  // pointer has to be inserted again because its slot depends on m_shift; o_insert also rebuilds
  // m_count.
  old.swap(m_slots);
  m_shift = 64;
  for (std::size_t size = m_slots.size(); size > 1; size /= 2) --m_shift;
  m_count = 0;
  for (const void* pointer : old) {
    if (pointer != nullptr) o_insert(pointer);
  }
}

void node_set::v_add_node_in_set(const TiXmlNode* XNp_node) {
  v_add_item_in_set({XNp_node, false});
}

void node_set::v_add_attrib_in_set(const TiXmlAttribute* XAp_attrib) {
  v_add_item_in_set({XAp_attrib, true});
}

void node_set::v_add_item_in_set(const node_set_item& item) {
  if (m_items.size() < kLinearSearchLimit) {
    if (!o_exist_in_set(item.XBp_base)) m_items.push_back(item);
    return;
  }
  // The first add that finds 16 items or more copies them all into the table, so that the insert
  // below also detects duplicates of the early ones.
  if (m_members.o_is_empty()) {
    for (const node_set_item& present : m_items) m_members.o_insert(present.XBp_base);
  }
  if (m_members.o_insert(item.XBp_base)) m_items.push_back(item);
}

void node_set::v_add_new_item(const node_set_item& item) {
  // The members table, once built, holds every item; until then a later
  // add builds it from the items.
  if (!m_members.o_is_empty()) m_members.o_insert(item.XBp_base);
  m_items.push_back(item);
}

bool node_set::o_exist_in_set(const TiXmlBase* XBp_base) const {
  if (!m_members.o_is_empty()) return m_members.o_contains(XBp_base);
  return std::any_of(m_items.begin(), m_items.end(),
                     [XBp_base](const node_set_item& item) { return item.XBp_base == XBp_base; });
}

namespace {

// The next node of a pre-order walk of the tree, or null after the last.
const TiXmlNode* XNp_next_in_document(const TiXmlNode* XNp_node) {
  if (XNp_node->FirstChild() != nullptr) return XNp_node->FirstChild();
  // Without a child, the walk climbs to the nearest node, itself included, that has a next
  // sibling.
  for (; XNp_node != nullptr; XNp_node = XNp_node->Parent()) {
    if (XNp_node->NextSibling() != nullptr) return XNp_node->NextSibling();
  }
  return nullptr;
}

}  // namespace

void node_set::v_document_sort(const TiXmlNode* XNp_root) {
  if (m_items.size() < 2 || XNp_root == nullptr) return;
  // Every item gets its place in one walk, so that the ordering compares
  // numbers: a strict weak ordering even for items the walk does not meet,
  // which share the last place and keep their order (the sort is stable).
  constexpr std::size_t kNotMet = std::numeric_limits<std::size_t>::max();
  std::unordered_map<const TiXmlBase*, std::size_t> places;
  places.reserve(m_items.size());
  for (const node_set_item& item : m_items) places.emplace(item.XBp_base, kNotMet);

  const TiXmlNode* XNp_top = XNp_root;
  while (XNp_top->Parent() != nullptr) XNp_top = XNp_top->Parent();
  std::size_t place = 0;
  std::size_t found = 0;
  const auto v_meet = [&](const TiXmlBase* XBp_base) {
    const auto it = places.find(XBp_base);
    if (it != places.end()) {
      it->second = place;
      ++found;
    }
    // Unselected nodes use up places too: a document, its element a, a's attribute x and a's child
    // b get 0, 1, 2 and 3.
    ++place;
  };
  // The walk stops once every distinct item has its place, which spares the rest of a large tree.
  for (const TiXmlNode* XNp_node = XNp_top; XNp_node != nullptr && found < places.size();
       XNp_node = XNp_next_in_document(XNp_node)) {
    v_meet(XNp_node);
    if (const TiXmlElement* XEp_element = XNp_node->ToElement()) {
      for (const TiXmlAttribute* XAp_attrib = XEp_element->FirstAttribute(); XAp_attrib != nullptr;
           XAp_attrib = XAp_attrib->Next()) {
        v_meet(XAp_attrib);
      }
    }
  }
  std::vector<std::pair<std::size_t, node_set_item>> placed;
  placed.reserve(m_items.size());
  for (const node_set_item& item : m_items) placed.emplace_back(places[item.XBp_base], item);
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t index = 0; index < placed.size(); ++index) m_items[index] = placed[index].second;
}

node_set ns_union(const node_set& a, const node_set& b) {
  node_set result = a;
  for (const node_set_item& item : b.v_get_items()) result.v_add_item_in_set(item);
  return result;
}

}  // namespace TinyXPath
