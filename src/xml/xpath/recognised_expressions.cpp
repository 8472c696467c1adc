/*
 * Keeps a map from expression text to shared actions for each thread. The evaluator's lookups and
 * additions both go through this_thread_expressions, which creates the map on a thread's first
 * use.
 */
#include "xml/xpath/recognised_expressions.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace TinyXPath {
namespace {

// With is_transparent here and in std::equal_to<>, find takes a string_view without building a
// std::string.
struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

using expression_map = std::unordered_map<std::string, shared_actions, text_hash, std::equal_to<>>;

expression_map& this_thread_expressions() {
  thread_local expression_map expressions;
  return expressions;
}

}  // namespace

shared_actions recognised_expressions::sa_find(std::string_view expression) {
  const expression_map& expressions = this_thread_expressions();
  const auto found = expressions.find(expression);
  return found != expressions.end() ? found->second : nullptr;
}

void recognised_expressions::v_keep(std::string_view expression, shared_actions actions) {
  expression_map& expressions = this_thread_expressions();
  // The check precedes the insert, so a call that finds 64 texts leaves just one. Actions already
  // handed out survive the clear through their shared_ptr.
  if (expressions.size() >= u_capacity) expressions.clear();
  expressions.insert_or_assign(std::string(expression), std::move(actions));
}

unsigned recognised_expressions::u_size() {
  return static_cast<unsigned>(this_thread_expressions().size());
}

}  // namespace TinyXPath
