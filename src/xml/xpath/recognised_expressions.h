// The actions of expressions recognised lately on this thread, by their text.
//
// The program evaluates the same few expressions again and again (the
// envelope reads every parameter of a message with the same paths), and for
// a small document reading the expression costs as much as evaluating it.
// Recognition depends on the text alone, so the actions recorded once are
// shared by every later evaluation of the same text. Only expressions that
// were recognised are kept. The cache holds at most `u_capacity` expressions
// and starts again empty when it is full, which bounds its memory whatever
// texts a document brings.
//
// One cache per thread, so no lock is taken; the shared actions are never
// changed.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "xml/xpath/action_store.h"

namespace TinyXPath {

using shared_actions = std::shared_ptr<const std::vector<action_item>>;

class recognised_expressions {
 public:
  static constexpr unsigned u_capacity = 64;

  // The actions recorded for the text on this thread, or null.
  static shared_actions sa_find(std::string_view expression);
  // Keeps the actions of a text that was recognised.
  static void v_keep(std::string_view expression, shared_actions actions);
  // The number of texts kept on this thread.
  static unsigned u_size();
};

}  // namespace TinyXPath
