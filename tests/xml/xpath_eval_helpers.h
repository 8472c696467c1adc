// Helpers of the XPath evaluation tests: documents parsed from text, and
// results described as short texts that compare and print well.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/run_with_stack.h"
#include "xml/xpath/expression_result.h"
#include "xml/xpath/xpath_processor.h"

namespace TinyXPath::test {

using qor::test::RunWithStack;

// A document parsed from UTF-8 text; evaluations start from its root element.
class Document {
 public:
  explicit Document(const char* xml) {
    m_document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(m_document.Error()) << m_document.ErrorDesc() << " in " << xml;
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  TiXmlDocument& doc() { return m_document; }
  const TiXmlElement* root() const { return m_document.RootElement(); }
  TiXmlElement* root() { return m_document.RootElement(); }

 private:
  TiXmlDocument m_document;
};

// One item: an element by its name and, when it has one, its id attribute
// ("b#2"); an attribute as "@name=value"; a text as 'text'; a comment as
// "<!--text"; the document as "/".
inline std::string Describe(const node_set_item& item) {
  if (item.o_attribute) {
    const TiXmlAttribute* attribute = item.XAp_get_attribute();
    return std::string("@") + attribute->Name() + "=" + attribute->Value();
  }
  const TiXmlNode* node = item.XNp_get_node();
  switch (node->Type()) {
    case TiXmlNode::TINYXML_DOCUMENT:
      return "/";
    case TiXmlNode::TINYXML_ELEMENT: {
      const char* id = node->ToElement()->Attribute("id");
      return id != nullptr ? std::string(node->Value()) + "#" + id : node->Value();
    }
    case TiXmlNode::TINYXML_TEXT:
      return std::string("'") + node->Value() + "'";
    case TiXmlNode::TINYXML_COMMENT:
      return std::string("<!--") + node->Value();
    default:
      return std::string("?") + node->Value();
  }
}

inline std::string Describe(const node_set& set) {
  std::string text;
  for (const node_set_item& item : set.v_get_items()) {
    if (!text.empty()) text += " ";
    text += Describe(item);
  }
  return text;
}

// A result as "<type>:<value>": "bool:true", "string:x", "int:3",
// "double:3.5", "nodes:a#1 b"; a failed evaluation as "error:<kind>".
inline std::string Describe(const expression_result& result, xpath_error_kind kind) {
  if (kind != xpath_no_error) return "error:" + std::to_string(kind);
  switch (result.e_get_type()) {
    case e_bool:
      return "bool:" + result.S_get_string();
    case e_string:
      return "string:" + result.S_get_string();
    case e_int:
      return "int:" + result.S_get_string();
    case e_double:
      return "double:" + result.S_get_string();
    case e_node_set:
      return "nodes:" + Describe(*result.nsp_get_node_set());
    case e_invalid:
      break;
  }
  return "invalid";
}

// Evaluates `expression` from `base` and describes the outcome.
inline std::string Evaluate(const TiXmlNode* base, const std::string& expression) {
  xpath_processor processor(base, expression.c_str());
  const expression_result result = processor.er_compute_xpath();
  return Describe(result, processor.e_get_error());
}

}  // namespace TinyXPath::test
