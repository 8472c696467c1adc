// The actions the recogniser records for one expression, in postfix order.
//
// Each action names a construct, the form it was recognised in and a value
// (a count, a token kind or an action index, by form), with a text for
// names, literals and numbers. The evaluator reads the store backwards from
// its last action, moving the read position as it replays. The store grows
// by 100 entries at a time.
//
// Once recorded, the actions can be shared: a store may take over the
// actions another store recorded for the same expression (read-only from
// then on), so an expression read again is not recognised again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/xpath_construct.h"

namespace TinyXPath {

struct action_item {
  xpath_construct construct{};
  unsigned alternative = 0;
  unsigned value = 0;
  std::string text;
};

class action_store {
 public:
  static constexpr int i_growth = 100;

  void v_add(xpath_construct construct, unsigned alternative, unsigned value,
             std::string_view text);

  // Copies action `index` out. An index outside 0 to size - 1 is a
  // programming error: it asserts, and gives an action of construct 0 (which
  // no replay accepts) in builds without assertions.
  void v_get(int index, xpath_construct& construct, unsigned& alternative, unsigned& value,
             std::string& text) const;

  // Action `index`, read in place; the same checks as v_get.
  const action_item& ai_get(int index) const;

  int i_get_size() const { return static_cast<int>(actions().size()); }
  int i_get_capacity() const { return static_cast<int>(m_actions.capacity()); }

  // The actions recorded so far, from then on shared and read-only here too.
  std::shared_ptr<const std::vector<action_item>> sp_share();
  // Reads the shared actions instead of any recorded here; no action may be
  // added afterwards.
  void v_adopt(std::shared_ptr<const std::vector<action_item>> actions);

  // The read position of the replay.
  int i_get_position() const { return m_position; }
  void v_set_position(int index) { m_position = index; }
  void v_dec_position() { --m_position; }

 private:
  const std::vector<action_item>& actions() const { return m_shared ? *m_shared : m_actions; }

  std::vector<action_item> m_actions;                        // while recording
  std::shared_ptr<const std::vector<action_item>> m_shared;  // once shared or adopted
  int m_position = 0;
};

}  // namespace TinyXPath
