/*
 * Builds a short-lived processor per evaluation and converts its result. The plain forms drop the
 * error kind, while the o_xpath_... value forms read it after converting. The node and attribute
 * forms go by the size of the node set instead, then take item 0; that pointer leads into the
 * caller's document, so it outlives the processor.
 */
#include "xml/xpath/xpath_static.h"

#include "xml/xpath/xpath_processor.h"

namespace TinyXPath {

std::string S_xpath_string(const TiXmlNode* node, const char* expr) {
  return xpath_processor(node, expr).S_compute_xpath();
}

const TiXmlNode* XNp_xpath_node(const TiXmlNode* node, const char* expr) {
  xpath_processor processor(node, expr);
  // The count call runs the evaluation; the getter is const and only reads the stored result, so
  // it has to come second.
  if (processor.u_compute_xpath_node_set() == 0) return nullptr;
  return processor.XNp_get_xpath_node(0);
}

// The node belongs to the tree the caller holds mutably, so handing it back
// mutably is sound; the engine itself only reads.
TiXmlNode* XNp_xpath_node(TiXmlNode* node, const char* expr) {
  // The cast to const picks the overload above; without it this function would call itself without
  // end.
  return const_cast<TiXmlNode*>(XNp_xpath_node(static_cast<const TiXmlNode*>(node), expr));
}

const TiXmlAttribute* XAp_xpath_attribute(const TiXmlNode* node, const char* expr) {
  xpath_processor processor(node, expr);
  if (processor.u_compute_xpath_node_set() == 0) return nullptr;
  return processor.XAp_get_xpath_attribute(0);
}

TiXmlAttribute* XAp_xpath_attribute(TiXmlNode* node, const char* expr) {
  return const_cast<TiXmlAttribute*>(
      XAp_xpath_attribute(static_cast<const TiXmlNode*>(node), expr));
}

int i_xpath_int(const TiXmlNode* node, const char* expr) {
  return xpath_processor(node, expr).i_compute_xpath();
}

double d_xpath_double(const TiXmlNode* node, const char* expr) {
  return xpath_processor(node, expr).d_compute_xpath();
}

bool o_xpath_bool(const TiXmlNode* node, const char* expr) {
  return xpath_processor(node, expr).o_compute_xpath();
}

bool o_xpath_int(const TiXmlNode* node, const char* expr, int& value) {
  xpath_processor processor(node, expr);
  // Has to precede the error check: before an evaluation e_get_error gives xpath_no_error, and a
  // malformed expression would count as a success.
  value = processor.i_compute_xpath();
  return processor.e_get_error() == xpath_no_error;
}

bool o_xpath_double(const TiXmlNode* node, const char* expr, double& value) {
  xpath_processor processor(node, expr);
  value = processor.d_compute_xpath();
  return processor.e_get_error() == xpath_no_error;
}

bool o_xpath_bool(const TiXmlNode* node, const char* expr, bool& value) {
  xpath_processor processor(node, expr);
  value = processor.o_compute_xpath();
  return processor.e_get_error() == xpath_no_error;
}

bool o_xpath_string(const TiXmlNode* node, const char* expr, std::string& value) {
  xpath_processor processor(node, expr);
  value = processor.S_compute_xpath();
  return processor.e_get_error() == xpath_no_error;
}

bool o_xpath_node(const TiXmlNode* node, const char* expr, const TiXmlNode*& found) {
  xpath_processor processor(node, expr);
  // On this path found keeps the value the caller gave it.
  if (processor.u_compute_xpath_node_set() == 0) return false;
  found = processor.XNp_get_xpath_node(0);
  return true;
}

bool o_xpath_attribute(const TiXmlNode* node, const char* expr, const TiXmlAttribute*& found) {
  xpath_processor processor(node, expr);
  // A set that starts with an element passes this test, so the function returns true with found
  // null.
  if (processor.u_compute_xpath_node_set() == 0) return false;
  found = processor.XAp_get_xpath_attribute(0);
  return true;
}

}  // namespace TinyXPath
