/*
 * Keeps recorded actions in a private vector until they are shared or another store's are adopted,
 * after which every read goes to the shared list.
 */
#include "xml/xpath/action_store.h"

#include <cassert>
#include <utility>

namespace TinyXPath {

void action_store::v_add(xpath_construct construct, unsigned alternative, unsigned value,
                         std::string_view text) {
  assert(!m_shared);
  // Capacity goes from 0 to 100, then 200, so growing moves the items and ends references from
  // ai_get.
  if (m_actions.size() == m_actions.capacity()) m_actions.reserve(m_actions.capacity() + i_growth);
  m_actions.push_back({construct, alternative, value, std::string(text)});
}

const action_item& action_store::ai_get(int index) const {
  static const action_item kNoAction;
  const bool in_range = index >= 0 && index < i_get_size();
  assert(in_range);
  return in_range ? actions()[static_cast<std::size_t>(index)] : kNoAction;
}

std::shared_ptr<const std::vector<action_item>> action_store::sp_share() {
  // Only the first call moves the actions out; later calls return the same list.
  if (!m_shared) m_shared = std::make_shared<const std::vector<action_item>>(std::move(m_actions));
  return m_shared;
}

void action_store::v_adopt(std::shared_ptr<const std::vector<action_item>> actions) {
  m_shared = std::move(actions);
}

void action_store::v_get(int index, xpath_construct& construct, unsigned& alternative,
                         unsigned& value, std::string& text) const {
  const action_item& action = ai_get(index);
  construct = action.construct;
  alternative = action.alternative;
  value = action.value;
  text = action.text;
}

}  // namespace TinyXPath
