#include "xml/xml_helper.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/text_utils.h"
#include "core/win32_compat.h"
#include "core/xml_nesting.h"
#include "xml/compact_xml_printer.h"
#include "xml/long_text_runs.h"
#include "xml/xpath/xpath_static.h"

namespace qor {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

UniqueFile OpenFile(const wchar_t* path, const char* mode) {
  return UniqueFile(std::fopen(CStringA(path).GetString(), mode));
}

// TinyXML sizes its buffer from the file's end position, which a directory
// (that fopen opens for reading) reports as the largest offset: the
// allocation would fail and end the process. Only a regular file is read.
UniqueFile OpenRegularFileForReading(const wchar_t* path) {
  UniqueFile file = OpenFile(path, "r");
  struct stat status {};
  if (file != nullptr && (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))) {
    file.reset();
  }
  return file;
}

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An element name as TinyXML reads one: a letter, "_" or a non-ASCII byte,
// then letters, digits, non-ASCII bytes and "_", "-", ".", ":". The printer
// writes names as they stand, so a name outside this form would come out as
// broken or foreign markup.
bool IsReadableElementName(const char* name) {
  const auto first = static_cast<unsigned char>(name[0]);
  if (!IsAsciiLetter(first) && first != '_' && first < 0x80) return false;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const bool allowed = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c >= 0x80 || c == '_' ||
                         c == '-' || c == '.' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

// Parses the UTF-8 text into the element: its name, attributes and children
// come from the text. TinyXML reports nothing to an element outside a
// document, so whatever was read before an error stays; a text nested too
// deeply for the recursive parser is not read at all.
void ParseInto(TiXmlElement& element, const wchar_t* xml) {
  const CStringA utf8(xml);
  if (!XmlNestsWithin(utf8.GetString())) return;
  element.Parse(utf8.GetString(), nullptr, TIXML_ENCODING_UTF8);
}

// TinyXML condenses runs of white space inside texts unless told otherwise,
// once for the whole process. Values must read back exactly as they were
// written (two spaces, line breaks, indentation), so every helper keeps it.
void KeepWhiteSpace() {
  static const bool kept = (TiXmlBase::SetCondenseWhiteSpace(false), true);
  static_cast<void>(kept);
}

// True when the file holds no element nested deeper than the parser can
// take; the file is read from the start and left at its start.
bool FileNestsWithin(std::FILE* file) {
  std::string text;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  const bool readAll = std::ferror(file) == 0;
  return std::fseek(file, 0, SEEK_SET) == 0 && readAll && XmlNestsWithin(text);
}

}  // namespace

CXMLHelper::CXMLHelper() : m_document(std::make_unique<TiXmlDocument>()) {
  KeepWhiteSpace();
}

CXMLHelper::CXMLHelper(const CXMLHelper& other)
    : m_document(std::make_unique<TiXmlDocument>(*other.m_document)) {
  KeepWhiteSpace();
}

CXMLHelper& CXMLHelper::operator=(const CXMLHelper& other) {
  if (this != &other) m_document = std::make_unique<TiXmlDocument>(*other.m_document);
  return *this;
}

CXMLHelper::~CXMLHelper() = default;

TiXmlDocument* CXMLHelper::GetDocument() const {
  return m_document.get();
}

// Checks -----------------------------------------------------------------------

HRESULT CXMLHelper::TestDocument() const {
  if (m_document == nullptr) return E_OUTOFMEMORY;
  if (m_document->RootElement() == nullptr) return E_XML_NO_ROOT_ELEMENT;
  return S_OK;
}

HRESULT CXMLHelper::TestArguments1(const void* a) const {
  if (a == nullptr) return E_INVALIDARG;
  return TestDocument();
}

HRESULT CXMLHelper::TestArguments2(const void* a, const void* b) const {
  if (b == nullptr) return E_INVALIDARG;
  return TestArguments1(a);
}

TiXmlNode* CXMLHelper::SelectFirstNode(const wchar_t* path) const {
  TiXmlNode* root = m_document->RootElement();
  return TinyXPath::XNp_xpath_node(root, CStringA(path).GetString());
}

void CXMLHelper::DropFailedParse() {
  if (m_document->Error()) m_document->Clear();
}

// Conversions ------------------------------------------------------------------

bool CXMLHelper::UnicodeToUTF8(const CStringW& in, CStringA& out) {
  out = in;
  return true;
}

bool CXMLHelper::UTF8ToUnicode(const CStringA& in, CStringW& out) {
  out = in;
  return true;
}

// Whole documents --------------------------------------------------------------

HRESULT CXMLHelper::LoadFile(const wchar_t* path) {
  if (m_document == nullptr) return E_OUTOFMEMORY;
  if (path == nullptr || *path == L'\0') return E_INVALIDARG;
  const UniqueFile file = OpenRegularFileForReading(path);
  if (file == nullptr) return E_FAIL;
  if (!FileNestsWithin(file.get())) {
    m_document->Clear();
    return E_FAIL;
  }
  const bool loaded = m_document->LoadFile(file.get(), TIXML_ENCODING_UNKNOWN);
  DropFailedParse();
  return loaded ? S_OK : E_FAIL;
}

HRESULT CXMLHelper::SaveFile(const wchar_t* path) {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  UniqueFile file = OpenFile(path, "w");
  if (file == nullptr) return E_FAIL;
  const bool written = m_document->SaveFile(file.get());
  // Buffered bytes reach the disk only at the close, so its failure counts too.
  const bool closed = std::fclose(file.release()) == 0;
  return written && closed ? S_OK : E_FAIL;
}

HRESULT CXMLHelper::SetXML(const wchar_t* xml) {
  if (xml == nullptr) return E_INVALIDARG;
  return SetXMLUtf8(CStringA(xml).GetString());
}

HRESULT CXMLHelper::SetXMLUtf8(const char* xml, bool knownUtf8) {
  if (xml == nullptr) return E_INVALIDARG;
  m_document->Clear();
  // A text nested too deeply for the parser leaves the document empty, as a
  // text that does not parse does.
  if (!XmlNestsWithin(xml)) return S_OK;
  // No tab size: the parser then keeps no row and column for each node,
  // which nothing reads and which cost as much as the parse itself.
  m_document->SetTabSize(0);
  LongTextRuns runs;
  if (runs.Extract(xml, knownUtf8)) {
    m_document->Parse(runs.Skeleton().c_str(), nullptr, TIXML_ENCODING_UTF8);
    runs.Restore(*m_document);
  } else {
    m_document->Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  }
  DropFailedParse();
  return S_OK;
}

HRESULT CXMLHelper::GetXML(CStringW& out) const {
  std::string text;
  if (const HRESULT result = GetXMLUtf8(text); result != S_OK) return result;
  out = text.c_str();
  return S_OK;
}

HRESULT CXMLHelper::GetXMLUtf8(std::string& out) const {
  if (const HRESULT result = TestDocument(); result != S_OK) return result;
  out.clear();
  PrintToString(*m_document, out);
  return S_OK;
}

// Nodes as XML -------------------------------------------------------------------

HRESULT CXMLHelper::GetSingleNodeXML(const wchar_t* path, CStringW& out) const {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  const TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr) return E_FAIL;
  std::string text;
  PrintToString(*node, text);
  out = text.c_str();
  return S_OK;
}

HRESULT CXMLHelper::SetSingleNodeXML(const wchar_t* path, const wchar_t* xml) {
  if (const HRESULT result = TestArguments2(path, xml); result != S_OK) return result;
  TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr) return E_FAIL;
  return ReplaceNodeWithXML(*node, xml);
}

HRESULT CXMLHelper::ReplaceNodeWithXML(TiXmlNode& node, const wchar_t* xml) {
  if (xml == nullptr) return E_INVALIDARG;
  if (node.Parent() == nullptr) return E_FAIL;
  TiXmlElement replacement(node.Value());
  ParseInto(replacement, xml);
  if (!IsReadableElementName(replacement.Value())) return E_FAIL;
  node.Parent()->ReplaceChild(&node, replacement);
  return S_OK;
}

HRESULT CXMLHelper::GetNodesAsXML(const wchar_t* path, std::vector<CStringW>& out) const {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  const TiXmlNode* first = SelectFirstNode(path);
  if (first == nullptr) return E_INVALIDARG;
  for (const TiXmlNode* node = first; node != nullptr; node = node->NextSibling()) {
    std::string text;
    PrintToString(*node, text);
    out.emplace_back(text.c_str());
  }
  return S_OK;
}

// Editing ------------------------------------------------------------------------

HRESULT CXMLHelper::AppendSingleElement(const wchar_t* path, const wchar_t* name) {
  if (const HRESULT result = TestArguments2(path, name); result != S_OK) return result;
  TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr) return E_FAIL;
  const CStringA utf8(name);
  if (!IsReadableElementName(utf8.GetString())) return E_INVALIDARG;
  // The node takes ownership of what it links.
  node->LinkEndChild(new TiXmlElement(utf8.GetString()));
  return S_OK;
}

HRESULT CXMLHelper::AppendChildElement(const wchar_t* path, const wchar_t* xml) {
  if (const HRESULT result = TestArguments2(path, xml); result != S_OK) return result;
  TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr) return E_FAIL;
  auto element = std::make_unique<TiXmlElement>("");
  ParseInto(*element, xml);
  if (!IsReadableElementName(element->Value())) return E_FAIL;
  // The node takes ownership of what it links.
  node->LinkEndChild(element.release());
  return S_OK;
}

HRESULT CXMLHelper::RemoveElement(const wchar_t* path) {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr || node->Parent() == nullptr) return E_FAIL;
  return node->Parent()->RemoveChild(node) ? S_OK : S_FALSE;
}

// Values -------------------------------------------------------------------------

HRESULT CXMLHelper::DoesNodeExist(const wchar_t* path) const {
  if (const HRESULT result = TestDocument(); result != S_OK) return result;
  const TiXmlNode* found = nullptr;
  const CStringA expression(path != nullptr ? path : L"");
  return TinyXPath::o_xpath_node(m_document->RootElement(), expression.GetString(), found)
             ? S_OK
             : S_FALSE;
}

HRESULT CXMLHelper::GetSingleNodeValue(const wchar_t* path, CStringW& out) const {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  // A missing node fails; a node without text reads as "".
  if (DoesNodeExist(path) != S_OK) return E_INVALIDARG;
  const std::string expression = std::string(CStringA(path).GetString()) + "/text()";
  const CStringW text =
      TinyXPath::S_xpath_string(m_document->RootElement(), expression.c_str()).c_str();
  UnescapeExtendedXMLCharacters(text.GetString(), out);
  return S_OK;
}

HRESULT CXMLHelper::GetSingleNodeValue(const wchar_t* path, unsigned int& out) const {
  CStringW text;
  if (const HRESULT result = GetSingleNodeValue(path, text); result != S_OK) return result;
  out = static_cast<unsigned int>(_wtol(text.GetString()));
  return S_OK;
}

HRESULT CXMLHelper::GetSingleNodeValue(const wchar_t* path, int& out) const {
  unsigned int value = 0;
  if (const HRESULT result = GetSingleNodeValue(path, value); result != S_OK) return result;
  out = static_cast<int>(value);
  return S_OK;
}

HRESULT CXMLHelper::GetSingleNodeValue(const wchar_t* path, CQORTimeStamp& /*out*/) const {
  CStringW text;
  return GetSingleNodeValue(path, text);
}

HRESULT CXMLHelper::SetSingleNodeValue(const wchar_t* path, const wchar_t* value) {
  if (const HRESULT result = TestArguments1(path); result != S_OK) return result;
  TiXmlNode* node = SelectFirstNode(path);
  if (node == nullptr) return E_FAIL;
  return SetNodeText(*node, value);
}

HRESULT CXMLHelper::SetNodeText(TiXmlNode& node, const wchar_t* value) {
  const CStringA utf8(value != nullptr ? value : L"");
  return SetNodeTextUtf8(node, utf8.GetString());
}

HRESULT CXMLHelper::SetNodeTextUtf8(TiXmlNode& node, const char* value) {
  TiXmlNode* first = node.FirstChild();
  if (first == nullptr) {
    // The node takes ownership of what it links.
    node.LinkEndChild(new TiXmlText(value));
    return S_OK;
  }
  // Only a text may take the value: the value of an element is its name and
  // that of a comment is written as it stands, so either would carry the
  // value out as markup.
  if (first->ToText() == nullptr) return E_FAIL;
  first->SetValue(value);
  return S_OK;
}

HRESULT CXMLHelper::SetSingleNodeValue(const wchar_t* path, unsigned int value) {
  CStringW text;
  text.Format(L"%d", static_cast<int>(value));
  return SetSingleNodeValue(path, text.GetString());
}

HRESULT CXMLHelper::SetSingleNodeValue(const wchar_t* path, const CQORTimeStamp& /*value*/) {
  return SetSingleNodeValue(path, L"");
}

// Attributes -----------------------------------------------------------------------

HRESULT CXMLHelper::GetSingleNodeAttribute(const wchar_t* path, const wchar_t* name,
                                           CStringW& out) const {
  if (const HRESULT result = TestArguments2(path, name); result != S_OK) return result;
  CStringW expression;
  expression.Format(L"%s/@%s", path, name);
  const TiXmlAttribute* attribute = TinyXPath::XAp_xpath_attribute(
      static_cast<const TiXmlNode*>(m_document->RootElement()), CStringA(expression).GetString());
  if (attribute == nullptr) return E_FAIL;
  out = attribute->Value();
  return S_OK;
}

HRESULT CXMLHelper::GetSingleNodeAttribute(const wchar_t* path, const wchar_t* name,
                                           unsigned int& out) const {
  CStringW text;
  if (const HRESULT result = GetSingleNodeAttribute(path, name, text); result != S_OK) {
    return result;
  }
  out = static_cast<unsigned int>(_wtoi(text.GetString()));
  return S_OK;
}

}  // namespace qor
