#include "xml/xpath/action_store.h"

#include <cassert>

namespace TinyXPath {

void action_store::v_add(xpath_construct construct, unsigned alternative, unsigned value,
                         std::string_view text) {
  if (m_actions.size() == m_actions.capacity()) m_actions.reserve(m_actions.capacity() + i_growth);
  m_actions.push_back({construct, alternative, value, std::string(text)});
}

void action_store::v_get(int index, xpath_construct& construct, unsigned& alternative,
                         unsigned& value, std::string& text) const {
  static const action_item kNoAction;
  const bool in_range = index >= 0 && index < i_get_size();
  assert(in_range);
  const action_item& action = in_range ? m_actions[static_cast<std::size_t>(index)] : kNoAction;
  construct = action.construct;
  alternative = action.alternative;
  value = action.value;
  text = action.text;
}

}  // namespace TinyXPath
