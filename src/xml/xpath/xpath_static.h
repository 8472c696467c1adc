// The entry points of the XPath engine: each evaluates one expression from a
// base node with a processor of its own and converts the result.
//
// `node` is the base node: absolute paths start at its parent, and when it is
// an element it is the context of relative paths. `expr` is a NUL-terminated
// UTF-8 expression. Nothing is thrown or logged: a malformed expression, an
// unsupported construct or a failing function gives the empty value of the
// entry point ("", 0, 0.0, false or null); only the o_xpath_... forms tell a
// failure from an empty match.
//
// The node and attribute forms return items of the document `node` belongs
// to; a caller that holds the document mutably gets them mutably, to edit
// what it found.
#pragma once

#include <tinyxml.h>

#include <string>

namespace TinyXPath {

// The result as a string.
std::string S_xpath_string(const TiXmlNode* node, const char* expr);

// The first item of a node-set result when it is a node (an attribute, an
// empty set or any other result gives null).
const TiXmlNode* XNp_xpath_node(const TiXmlNode* node, const char* expr);
TiXmlNode* XNp_xpath_node(TiXmlNode* node, const char* expr);

// The first item of a node-set result when it is an attribute.
const TiXmlAttribute* XAp_xpath_attribute(const TiXmlNode* node, const char* expr);
TiXmlAttribute* XAp_xpath_attribute(TiXmlNode* node, const char* expr);

// The result converted.
int i_xpath_int(const TiXmlNode* node, const char* expr);
double d_xpath_double(const TiXmlNode* node, const char* expr);
bool o_xpath_bool(const TiXmlNode* node, const char* expr);

// Write the converted result (the empty value after a failure) and return
// true when the evaluation had no error.
bool o_xpath_int(const TiXmlNode* node, const char* expr, int& value);
bool o_xpath_double(const TiXmlNode* node, const char* expr, double& value);
bool o_xpath_bool(const TiXmlNode* node, const char* expr, bool& value);
bool o_xpath_string(const TiXmlNode* node, const char* expr, std::string& value);

// False when the result is no node set or an empty one; otherwise write its
// first item (null when it is of the other sort) and return true.
bool o_xpath_node(const TiXmlNode* node, const char* expr, const TiXmlNode*& found);
bool o_xpath_attribute(const TiXmlNode* node, const char* expr, const TiXmlAttribute*& found);

}  // namespace TinyXPath
