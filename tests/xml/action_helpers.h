// Helpers of the XPath front-end tests: recorded actions as plain values that
// compare and print well.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/action_recorder.h"
#include "xml/xpath/action_store.h"
#include "xml/xpath/syntax_outcome.h"

namespace TinyXPath::test {

// Plain values read out of an action_store, so that whole vectors of them compare member by member
// with the defaulted operator== and a failed comparison prints readably. Recognize runs the
// recorder, ActionsOf copies its store into these, and ActionText joins them for substring
// searches.
struct Action {
  int construct;
  unsigned alternative;
  unsigned value;
  std::string text;
  bool operator==(const Action&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Action& action) {
  out << "(" << action.construct << "," << action.alternative << "," << action.value;
  // An empty text is left out with its comma: 3, 0, 1 and "" print as (3,0,1), with "ab" as
  // (3,0,1,"ab").
  if (!action.text.empty()) out << ",\"" << action.text << "\"";
  return out << ")";
}

inline std::vector<Action> ActionsOf(const action_store& store) {
  std::vector<Action> actions;
  for (int index = 0; index < store.i_get_size(); ++index) {
    // v_get fills its arguments in place; the construct needs a local of its own type because
    // Action keeps it as an int.
    xpath_construct construct{};
    Action action{};
    store.v_get(index, construct, action.alternative, action.value, action.text);
    action.construct = construct;
    actions.push_back(action);
  }
  return actions;
}

// The actions as one text, "(c,a,v)(c,a,v,"text")...", to look for runs in.
inline std::string ActionText(const std::vector<Action>& actions) {
  std::string text;
  for (const Action& action : actions) {
    std::ostringstream out;
    out << action;
    text += out.str();
  }
  return text;
}

struct Recognition {
  syntax_outcome outcome;
  std::vector<Action> actions;
};

inline Recognition Recognize(std::string_view expression) {
  action_recorder recorder(expression);
  syntax_outcome outcome = recorder.v_evaluate();
  // The actions are copied out here because the recorder ends with this call; they are returned
  // whatever the outcome.
  return {std::move(outcome), ActionsOf(recorder.as_get_actions())};
}

// What recognising an expression came to, as one comparable value.
enum class Outcome { recognised, error, overflow };

inline Outcome OutcomeOf(const syntax_outcome& outcome) {
  if (std::holds_alternative<syntax_recognised>(outcome)) return Outcome::recognised;
  if (std::holds_alternative<syntax_overflow>(outcome)) return Outcome::overflow;
  // Whatever is neither recognised nor an overflow counts as an error.
  return Outcome::error;
}

inline std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  switch (outcome) {
    case Outcome::recognised:
      return out << "recognised";
    case Outcome::error:
      return out << "syntax error";
    case Outcome::overflow:
      return out << "overflow";
  }
  return out;
}

inline std::string Repeat(const std::string& text, int times) {
  std::string result;
  // times must not be negative, as the cast would make it a huge size. "ab" three times reserves 6
  // characters; zero times gives an empty string.
  result.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace TinyXPath::test
