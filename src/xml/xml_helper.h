// One XML document that the core reads and edits with XPath expressions.
//
// CXMLHelper owns a TinyXML document and is the door through which every XML
// text of the system passes: configuration, XML-RPC responses, inter-process
// messages, download manifests and game records. Paths and texts cross the
// interface as wide strings and are handed to TinyXML and to the XPath engine
// as UTF-8. Every expression is evaluated with the root element (the
// document's first child element) as its base node, so an absolute path starts
// at the document and "//" searches the whole tree. Text output is the compact
// form of xml/compact_xml_printer.h, the wire form of messages.
//
// Results are codes in the COM manner: S_OK; S_FALSE for a negative answer
// (DoesNodeExist, RemoveElement); E_FAIL; E_INVALIDARG for a missing argument
// or a missing node where one is required; E_OUTOFMEMORY for no document; and
// E_XML_NO_ROOT_ELEMENT while the document has no root element. Nothing is
// logged or thrown. An expression that is malformed or fails selects nothing.
//
// Values are stored unescaped in the document and escaped by the printer on
// output; GetSingleNodeValue unescapes what it reads with the system's XML
// table (text_utils.h), repeating until nothing changes, so a text that holds
// an escaped form ("&lt;", "&#39;") reads back as the character it stands for.
// Numbers are written with "%d" of their 32 bits and read back with _wtol, so
// 4294967295 is written "-1" and reads back as 4294967295.
//
// The document is never left half parsed: a text or file that does not parse
// leaves an empty document, and so does one whose elements nest deeper than
// core/xml_nesting.h allows (the parser recurses once per level). White space
// inside texts is kept as it stands. The helper never stores an element name that the
// parser could not read back, nor replaces anything but a text with a value,
// so no value or name can turn into markup in the output.
//
// A helper is copied deeply (each copy owns its own document) and is used by
// one thread at a time; distinct helpers may live on any threads.
#pragma once

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/time.h"

namespace qor {

// The document has no root element: nothing was loaded, or the last text or
// file did not parse.
inline constexpr HRESULT E_XML_NO_ROOT_ELEMENT = static_cast<HRESULT>(0x8000000Au);

class CXMLHelper {
 public:
  // An empty document: every operation that needs a root element returns
  // E_XML_NO_ROOT_ELEMENT until SetXML or LoadFile gives it one.
  CXMLHelper();
  CXMLHelper(const CXMLHelper& other);
  CXMLHelper& operator=(const CXMLHelper& other);
  ~CXMLHelper();

  // The owned document, never null; it stays owned by the helper.
  TiXmlDocument* GetDocument() const;

  // Replaces the document with the XML file at the path (E_INVALIDARG for a
  // null or empty path); E_FAIL when it is no regular file, cannot be opened
  // or does not parse. A root element is not required.
  HRESULT LoadFile(const wchar_t* path);
  // Writes the document to the file in TinyXML's indented form; E_FAIL when
  // the file cannot be opened or written.
  HRESULT SaveFile(const wchar_t* path);

  // Replaces the document with the parsed text; S_OK also when the text does
  // not parse (the document is then empty); E_INVALIDARG for null.
  HRESULT SetXML(const wchar_t* xml);
  // The whole document in the compact form, each top-level node followed by
  // "\n".
  HRESULT GetXML(CStringW& out) const;
  // SetXML and GetXML for text that stays UTF-8: the text must be what
  // SetXML would make of its wide form (strict UTF-8), and the output is the
  // printer's bytes as they are, without a wide round trip.
  // `knownUtf8`: the caller has checked that the text is strict UTF-8, so
  // the parse need not look again.
  HRESULT SetXMLUtf8(const char* xml, bool knownUtf8 = false);
  HRESULT GetXMLUtf8(std::string& out) const;
  // Exchanges the documents of two helpers, without copying either.
  void Swap(CXMLHelper& other) noexcept { m_document.swap(other.m_document); }

  // The compact text of the first node the path selects; E_FAIL for none.
  HRESULT GetSingleNodeXML(const wchar_t* path, CStringW& out) const;
  // Replaces the first node the path selects with the element parsed from the
  // text (a parse error keeps what was parsed); E_FAIL when nothing is
  // selected, the node has no parent, or the text yields no element name.
  HRESULT SetSingleNodeXML(const wchar_t* path, const wchar_t* xml);
  // Replaces the node itself as SetSingleNodeXML replaces the node its path
  // selects.
  static HRESULT ReplaceNodeWithXML(TiXmlNode& node, const wchar_t* xml);
  // Appends the compact text of the first node the path selects and of each
  // following sibling of any kind, in order (out is not cleared);
  // E_INVALIDARG when nothing is selected.
  HRESULT GetNodesAsXML(const wchar_t* path, std::vector<CStringW>& out) const;

  // Appends an empty element named `name` as the last child of the first node
  // the path selects; E_FAIL when nothing is selected, E_INVALIDARG when the
  // name is no element name.
  HRESULT AppendSingleElement(const wchar_t* path, const wchar_t* name);
  // Appends the element parsed from the text (a parse error keeps what was
  // parsed) as the last child of the first node the path selects; E_FAIL when
  // nothing is selected or the text yields no element name.
  HRESULT AppendChildElement(const wchar_t* path, const wchar_t* xml);
  // Removes and deletes the first node the path selects; E_FAIL when nothing
  // is selected or it has no parent, S_FALSE when the parent refused.
  HRESULT RemoveElement(const wchar_t* path);

  // S_OK when the path selects at least one item, S_FALSE when it selects
  // none (a null path selects none).
  HRESULT DoesNodeExist(const wchar_t* path) const;

  // The unescaped text of the first text child, in document order, of the
  // nodes the path selects ("" when there is none); E_INVALIDARG when the path
  // selects nothing. The output is untouched on failure.
  HRESULT GetSingleNodeValue(const wchar_t* path, CStringW& out) const;
  // The text read with _wtol and kept to 32 bits (a text that is no number
  // gives 0).
  HRESULT GetSingleNodeValue(const wchar_t* path, unsigned int& out) const;
  HRESULT GetSingleNodeValue(const wchar_t* path, int& out) const;
  // Reads the text for its result only: time stamps are not stored in XML, so
  // `out` is left unchanged.
  HRESULT GetSingleNodeValue(const wchar_t* path, CQORTimeStamp& out) const;

  // Sets the text of the first node the path selects (a null value counts as
  // empty): replaces its first child when that is a text, or appends a text
  // when it has no children; E_FAIL when nothing is selected or the first
  // child is no text (an element, a comment), which is left unchanged.
  HRESULT SetSingleNodeValue(const wchar_t* path, const wchar_t* value);
  // Sets the text of the node itself as SetSingleNodeValue sets that of the
  // node its path selects.
  static HRESULT SetNodeText(TiXmlNode& node, const wchar_t* value);
  // The same with the value's UTF-8 text (strict UTF-8).
  static HRESULT SetNodeTextUtf8(TiXmlNode& node, const char* value);
  // Writes "%d" of the 32 bits, so values of 2^31 and above are negative.
  HRESULT SetSingleNodeValue(const wchar_t* path, unsigned int value);
  // Sets the empty text: time stamps are not stored in XML.
  HRESULT SetSingleNodeValue(const wchar_t* path, const CQORTimeStamp& value);

  // The value of the attribute `name` of the first node the path selects
  // (selected with "<path>/@<name>"); E_FAIL when there is none.
  HRESULT GetSingleNodeAttribute(const wchar_t* path, const wchar_t* name, CStringW& out) const;
  // The value read with _wtoi.
  HRESULT GetSingleNodeAttribute(const wchar_t* path, const wchar_t* name, unsigned int& out) const;

  // UTF-8 and wide forms of a text, converted as the string classes convert;
  // both always succeed.
  static bool UnicodeToUTF8(const CStringW& in, CStringA& out);
  static bool UTF8ToUnicode(const CStringA& in, CStringW& out);

 private:
  // The checks at the start of most operations, in this order: a null
  // argument (the last one first) gives E_INVALIDARG, no document
  // E_OUTOFMEMORY, no root element E_XML_NO_ROOT_ELEMENT.
  HRESULT TestDocument() const;
  HRESULT TestArguments1(const void* a) const;
  HRESULT TestArguments2(const void* a, const void* b) const;

  // The first node of the path's node set evaluated from the root element;
  // null when the expression fails or selects nothing, or its first item is
  // an attribute.
  TiXmlNode* SelectFirstNode(const wchar_t* path) const;
  // Empties the document when the last parse failed, so no half-read text is
  // ever taken for a whole one.
  void DropFailedParse();

  std::unique_ptr<TiXmlDocument> m_document;
};

}  // namespace qor
