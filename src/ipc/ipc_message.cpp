#include "ipc/ipc_message.h"

#include <cstring>
#include <string>

#include "core/log.h"
#include "core/text_utils.h"
#include "core/utf_convert.h"
#include "core/win32_compat.h"
#include "ipc/ipc_factory.h"
#include "xml/compact_xml_printer.h"

namespace qor {

namespace {

// Parameter names are the fixed words of the message classes. Refusing
// anything that is not a plain element name keeps a name from turning an
// expression into a different one.
bool IsParamName(const wchar_t* name) {
  auto isStart = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c >= 0x80;
  };
  auto isPart = [&](wchar_t c) {
    return isStart(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
  };
  if (name == nullptr || !isStart(name[0])) return false;
  for (const wchar_t* c = name + 1; *c != L'\0'; ++c) {
    if (!isPart(*c)) return false;
  }
  return true;
}

// The text escaped as the printer escapes element text, so it can stand
// inside markup and parses back as the same text.
CStringW EscapedText(const std::wstring& text) {
  const CStringA utf8(text.c_str());
  std::string escaped;
  AppendEscapedXML(utf8.GetString(), escaped);
  return CStringW(escaped.c_str());
}

CStringW FormatPath(const wchar_t* format, const wchar_t* name) {
  CStringW path;
  path.Format(format, name);
  return path;
}

// The envelope's elements are found in the document tree itself whenever
// that gives what the "//message/..." expressions give: when the document
// holds exactly one element named "message", inside its root element. Any
// other document (none, or one envelope inside another) is read through the
// expressions.

// The next node after `node` in document order within `top`, or null.
const TiXmlNode* NextInDocument(const TiXmlNode* node, const TiXmlNode* top) {
  if (node->FirstChild() != nullptr) return node->FirstChild();
  while (node != top && node->NextSibling() == nullptr) node = node->Parent();
  return node == top ? nullptr : node->NextSibling();
}

bool IsInside(const TiXmlNode* node, const TiXmlNode* ancestor) {
  for (; node != nullptr; node = node->Parent()) {
    if (node == ancestor) return true;
  }
  return false;
}

// The one element named "message", or null when there is none, more than
// one, or it is not inside the root element.
const TiXmlElement* SoleEnvelope(const TiXmlDocument& document) {
  const TiXmlElement* found = nullptr;
  for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
       node = NextInDocument(node, &document)) {
    const TiXmlElement* element = node->ToElement();
    if (element == nullptr || std::strcmp(element->Value(), "message") != 0) continue;
    if (found != nullptr) return nullptr;
    found = element;
  }
  return found != nullptr && IsInside(found, document.RootElement()) ? found : nullptr;
}

const TiXmlText* FirstTextChild(const TiXmlElement& element) {
  for (const TiXmlNode* child = element.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->Type() == TiXmlNode::TINYXML_TEXT) return child->ToText();
  }
  return nullptr;
}

// What an expression's reading gathers: whether it selected any element, and
// the first text child, in document order, of those it selected.
struct SelectedText {
  void Take(const TiXmlElement& element) {
    selected = true;
    if (text == nullptr) text = FirstTextChild(element);
  }
  bool selected = false;
  const TiXmlText* text = nullptr;
};

// "//message/<field>" of the sole envelope.
SelectedText SelectField(const TiXmlElement& envelope, const char* field) {
  SelectedText selection;
  for (const TiXmlElement* child = envelope.FirstChildElement(field); child != nullptr;
       child = child->NextSiblingElement(field)) {
    selection.Take(*child);
  }
  return selection;
}

// "//message/params/<name>[<index>]" of the sole envelope: the index-th
// element of that name in each params element.
SelectedText SelectParam(const TiXmlElement& envelope, const char* name, int index) {
  SelectedText selection;
  for (const TiXmlElement* params = envelope.FirstChildElement("params"); params != nullptr;
       params = params->NextSiblingElement("params")) {
    int position = 0;
    for (const TiXmlElement* child = params->FirstChildElement(name); child != nullptr;
         child = child->NextSiblingElement(name)) {
      if (++position == index) {
        selection.Take(*child);
        break;
      }
    }
  }
  return selection;
}

// The value as GetSingleNodeValue gives it: E_INVALIDARG when nothing was
// selected, "" without a text, the text unescaped otherwise.
HRESULT SelectedValue(const SelectedText& selection, CStringW& out) {
  if (!selection.selected) return E_INVALIDARG;
  const char* text = selection.text != nullptr ? selection.text->Value() : "";
  if (std::strchr(text, '&') == nullptr) {
    out = text;
  } else {
    const CStringW escaped(text);
    UnescapeExtendedXMLCharacters(escaped.GetString(), out);
  }
  return S_OK;
}

// A receiver entry read from the tree gives what reading its own printed
// copy gives when it is an element named "receiver" whose children are
// elements holding at most one text each, with only strict UTF-8 in its
// names, values and attributes. Anything else (comments or elements mixed
// with text, a copy read back as Latin-1) is read through its copy.
bool IsUtf8Node(const TiXmlNode& node) {
  if (!utf::IsUtf8(node.Value())) return false;
  const TiXmlElement* element = node.ToElement();
  if (element == nullptr) return true;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    if (!utf::IsUtf8(attribute->Name()) || !utf::IsUtf8(attribute->Value())) return false;
  }
  return true;
}

bool IsPlainEntry(const TiXmlNode& node) {
  const TiXmlElement* entry = node.ToElement();
  if (entry == nullptr || std::strcmp(entry->Value(), "receiver") != 0 || !IsUtf8Node(*entry)) {
    return false;
  }
  for (const TiXmlNode* field = entry->FirstChild(); field != nullptr;
       field = field->NextSibling()) {
    if (field->ToElement() == nullptr || !IsUtf8Node(*field)) return false;
    const TiXmlNode* text = field->FirstChild();
    if (text == nullptr) continue;
    if (text->ToText() == nullptr || text->NextSibling() != nullptr || !IsUtf8Node(*text)) {
      return false;
    }
  }
  return true;
}

// Reads the entries from `first` on as GetReceivers reads their copies.
HRESULT ReadPlainEntries(const TiXmlElement& first, std::vector<message_receiver>& out) {
  HRESULT result = S_OK;
  for (const TiXmlNode* node = &first; node != nullptr; node = node->NextSibling()) {
    const TiXmlElement& entry = *node->ToElement();
    CStringW id;
    CStringW ensureRunning;
    result = SelectedValue(SelectField(entry, "id"), id);
    if (SUCCEEDED(result))
      result = SelectedValue(SelectField(entry, "ensureRunning"), ensureRunning);
    if (FAILED(result)) continue;
    CStringW showWindowFlag;
    const unsigned int show =
        SUCCEEDED(SelectedValue(SelectField(entry, "showWindowFlag"), showWindowFlag))
            ? static_cast<unsigned int>(_wtol(showWindowFlag.GetString()))
            : 0;
    out.emplace_back(id.GetString(),
                     static_cast<unsigned int>(_wtol(ensureRunning.GetString())) != 0,
                     static_cast<unsigned short>(show));
  }
  return result;
}

}  // namespace

// transaction_id ----------------------------------------------------------------

transaction_id::transaction_id(const wchar_t* text) {
  if (text == nullptr) return;
  const std::wstring whole(text);
  const std::size_t separator = whole.find(L"::");
  if (separator == std::wstring::npos || separator == 0) return;
  owner = whole.substr(0, separator);
  number = _wtoi(whole.c_str() + separator + 2);
}

void transaction_id::GetString(std::wstring& out) const {
  CStringW text;
  text.Format(L"%s::%d", owner.c_str(), number);
  out = text.GetString();
}

// Virtual operations --------------------------------------------------------------

HRESULT CIPCMessage::Init() {
  // The template is parsed once per thread; each message takes a copy.
  thread_local const struct Template {
    Template() { result = xml.SetXML(c_MessageXml); }
    CXMLHelper xml;
    HRESULT result;
  } kTemplate;
  if (FAILED(kTemplate.result)) return kTemplate.result;
  m_xml = kTemplate.xml;
  return WriteField(c_ContextXPath, "context", GetMessageContext());
}

HRESULT CIPCMessage::InitFromPayload(const wchar_t* text) {
  if (text == nullptr) return E_INVALIDARG;
  if (const HRESULT result = m_xml.SetXML(text); FAILED(result)) return result;
  return Validate();
}

HRESULT CIPCMessage::InitFromUtf8Payload(const char* text) {
  if (text == nullptr) return E_INVALIDARG;
  // Only strict UTF-8 reads the same without the conversion the wide form
  // makes (anything else is read as Latin-1 there).
  if (!utf::IsUtf8(text)) return InitFromPayload(CStringW(text).GetString());
  if (const HRESULT result = m_xml.SetXMLUtf8(text, true); FAILED(result)) return result;
  return Validate();
}

std::unique_ptr<CIPCMessage> CIPCMessage::Copy() const {
  CStringW text;
  if (FAILED(GetXML(text))) return nullptr;
  return CIPCFactory::CreateMessageFromPayload(text.GetString());
}

HRESULT CIPCMessage::Validate() const {
  return S_OK;
}

const wchar_t* CIPCMessage::GetMessageContext() const {
  return c_IPC_Unknown;
}

HRESULT CIPCMessage::ValidateParams(std::initializer_list<const wchar_t*> required) const {
  CStringW context;
  if (FAILED(GetContext(context)) || context != GetMessageContext()) return E_FAIL;
  const TiXmlElement* envelope = Envelope();
  for (const wchar_t* name : required) {
    // Only whether the parameter is there counts: its text is not read.
    if (envelope != nullptr && IsParamName(name)) {
      if (!SelectParam(*envelope, CStringA(name).GetString(), 1).selected) return E_INVALIDARG;
      continue;
    }
    CStringW value;
    if (FAILED(GetParam(name, value, 1))) return E_INVALIDARG;
  }
  return S_OK;
}

// Envelope fields ---------------------------------------------------------------

HRESULT CIPCMessage::GetXML(CStringW& out) const {
  return m_xml.GetXML(out);
}

HRESULT CIPCMessage::GetWireText(std::string& out) const {
  if (const HRESULT result = m_xml.GetXMLUtf8(out); FAILED(result)) return result;
  // A text the parser decoded from a character reference may hold bytes that
  // are no strict UTF-8; the wide form reads those as Latin-1, and the wire
  // carries what the wide form gives.
  if (!utf::IsUtf8(out)) out = CStringA(CStringW(out.c_str())).GetString();
  return S_OK;
}

HRESULT CIPCMessage::GetSender(std::wstring& out) const {
  CStringW text;
  const HRESULT result = ReadField(c_SenderXPath, "sender", text);
  if (SUCCEEDED(result)) out = text.GetString();
  return result;
}

HRESULT CIPCMessage::SetSender(const std::wstring& id) {
  return WriteField(c_SenderXPath, "sender", id.c_str());
}

HRESULT CIPCMessage::SetSender(const CStringW& id) {
  return WriteField(c_SenderXPath, "sender", id.GetString());
}

TiXmlElement* CIPCMessage::Envelope() const {
  // The document is this message's own: its envelope is as changeable as the
  // message is.
  return const_cast<TiXmlElement*>(SoleEnvelope(*m_xml.GetDocument()));
}

HRESULT CIPCMessage::ReadField(const wchar_t* path, const char* field, CStringW& out) const {
  if (const TiXmlElement* envelope = Envelope()) {
    return SelectedValue(SelectField(*envelope, field), out);
  }
  return m_xml.GetSingleNodeValue(path, out);
}

HRESULT CIPCMessage::ReadNumber(const wchar_t* path, const char* field, unsigned int* out) const {
  if (out == nullptr) return E_INVALIDARG;
  CStringW text;
  const HRESULT result = ReadField(path, field, text);
  if (SUCCEEDED(result)) *out = static_cast<unsigned int>(_wtoi(text.GetString()));
  return result;
}

HRESULT CIPCMessage::WriteField(const wchar_t* path, const char* field, const wchar_t* value) {
  // The document is this message's own, so its envelope may be changed.
  if (TiXmlElement* envelope = Envelope()) {
    // The first element the expression selects.
    TiXmlElement* node = envelope->FirstChildElement(field);
    return node != nullptr ? CXMLHelper::SetNodeText(*node, value) : E_FAIL;
  }
  return m_xml.SetSingleNodeValue(path, value);
}

HRESULT CIPCMessage::WriteNumber(const wchar_t* path, const char* field, unsigned int value) {
  CStringW text;
  text.Format(L"%d", static_cast<int>(value));
  return WriteField(path, field, text.GetString());
}

HRESULT CIPCMessage::GetId(unsigned int* out) const {
  return ReadNumber(c_local_IdXPath, "id", out);
}

HRESULT CIPCMessage::SetId(unsigned int n) {
  return WriteNumber(c_local_IdXPath, "id", n);
}

HRESULT CIPCMessage::GetTimestamp(unsigned int* out) const {
  return ReadNumber(c_TimestampXPath, "timestamp", out);
}

HRESULT CIPCMessage::SetTimestamp(unsigned int t) {
  return WriteNumber(c_TimestampXPath, "timestamp", t);
}

HRESULT CIPCMessage::GetContext(CStringW& out) const {
  return ReadField(c_ContextXPath, "context", out);
}

HRESULT CIPCMessage::SetContext(const wchar_t* name) {
  if (name == nullptr) return E_INVALIDARG;
  return WriteField(c_ContextXPath, "context", name);
}

HRESULT CIPCMessage::GetTransactionTimeout(unsigned int* out) const {
  dprintfaFunc("%s(%d) - entered %s\n", __FILE__, __LINE__, "GetTransactionTimeout");
  HRESULT result = E_INVALIDARG;
  if (out != nullptr) {
    CStringW text;
    result = ReadField(c_TransactionTimeoutXPath, "transactionTimeout", text);
    if (SUCCEEDED(result)) {
      const unsigned int ms = static_cast<unsigned int>(_wtol(text.GetString()));
      if (ms == 0) {
        result = E_FAIL;
      } else {
        *out = ms;
      }
    }
  }
  dprintfaFunc("%s(%d) - exited %s\n", __FILE__, __LINE__, "GetTransactionTimeout");
  return result;
}

HRESULT CIPCMessage::SetTransactionTimeout(unsigned int ms) {
  dprintfaFunc("%s(%d) - entered %s\n", __FILE__, __LINE__, "SetTransactionTimeout");
  const HRESULT result =
      ms == 0 ? E_INVALIDARG : WriteNumber(c_TransactionTimeoutXPath, "transactionTimeout", ms);
  dprintfaFunc("%s(%d) - exited %s\n", __FILE__, __LINE__, "SetTransactionTimeout");
  return result;
}

HRESULT CIPCMessage::GetTransactionId(transaction_id* out) const {
  if (out == nullptr) return E_INVALIDARG;
  CStringW text;
  const HRESULT result = ReadField(c_TransactionIdXPath, "transactionId", text);
  if (FAILED(result)) return result;
  *out = text.IsEmpty() ? transaction_id() : transaction_id(text.GetString());
  return result;
}

HRESULT CIPCMessage::SetTransactionId(const transaction_id& id) {
  std::wstring text;
  id.GetString(text);
  return WriteField(c_TransactionIdXPath, "transactionId", text.c_str());
}

HRESULT CIPCMessage::GetIsResponse(signed char* out) const {
  if (out == nullptr) return E_INVALIDARG;
  unsigned int value = 0;
  const HRESULT result = ReadNumber(c_IsResponseXPath, "isResponse", &value);
  if (SUCCEEDED(result)) *out = value != 0 ? 1 : 0;
  return result;
}

HRESULT CIPCMessage::SetIsResponse(signed char flag) {
  return WriteNumber(c_IsResponseXPath, "isResponse",
                     static_cast<unsigned int>(static_cast<int>(flag)));
}

// Receivers ---------------------------------------------------------------------

HRESULT CIPCMessage::GetReceivers(std::vector<message_receiver>& out) const {
  if (const TiXmlElement* envelope = Envelope()) {
    // The first element "//message/receivers/receiver" selects.
    const TiXmlElement* first = nullptr;
    for (const TiXmlElement* receivers = envelope->FirstChildElement("receivers");
         receivers != nullptr && first == nullptr;
         receivers = receivers->NextSiblingElement("receivers")) {
      first = receivers->FirstChildElement("receiver");
    }
    if (first == nullptr) return E_INVALIDARG;
    bool plain = true;
    for (const TiXmlNode* node = first; node != nullptr && plain; node = node->NextSibling()) {
      plain = IsPlainEntry(*node);
    }
    if (plain) return ReadPlainEntries(*first, out);
  }
  std::vector<CStringW> entries;
  HRESULT result = m_xml.GetNodesAsXML(c_ReceiversSelectXPath, entries);
  if (FAILED(result)) return result;
  for (const CStringW& entry : entries) {
    CXMLHelper reader;
    CStringW id;
    unsigned int ensureRunning = 0;
    unsigned int showWindowFlag = 0;
    result = reader.SetXML(entry.GetString());
    if (SUCCEEDED(result)) result = reader.GetSingleNodeValue(c_ReceiverIdXPath, id);
    if (SUCCEEDED(result))
      result = reader.GetSingleNodeValue(c_ReceiverEnsureRunningXPath, ensureRunning);
    if (FAILED(result)) continue;
    // An entry from the game-side library has no showWindowFlag: it reads as 0.
    (void)reader.GetSingleNodeValue(c_ReceiverShowWindowFlagXPath, showWindowFlag);
    out.emplace_back(id.GetString(), ensureRunning != 0,
                     static_cast<unsigned short>(showWindowFlag));
  }
  return result;
}

HRESULT CIPCMessage::SetReceivers(const std::vector<message_receiver>& list) {
  std::vector<const message_receiver*> written;
  for (const message_receiver& receiver : list) {
    bool seen = false;
    for (const message_receiver* earlier : written) seen = seen || earlier->id == receiver.id;
    if (!seen) written.push_back(&receiver);
  }
  if (TiXmlElement* envelope = Envelope()) {
    TiXmlElement* node = envelope->FirstChildElement("receivers");
    if (node == nullptr) return E_FAIL;
    if (SetReceiversInTree(*node, written)) return S_OK;
  }
  CStringW entries;
  for (const message_receiver* receiver : written) {
    // The channel name may come from a peer (the sender of a request): it is
    // escaped so it stays the text of the id element.
    const CStringW id = EscapedText(receiver->id);
    CStringW entry;
    entry.Format(c_ReceiverXml, id.GetString(), receiver->ensureRunning ? 1 : 0,
                 static_cast<int>(receiver->showWindowFlag));
    entries += entry;
  }
  CStringW receivers;
  receivers.Format(c_ReceiversWrapXml, entries.GetString());
  if (TiXmlElement* envelope = Envelope()) {
    return CXMLHelper::ReplaceNodeWithXML(*envelope->FirstChildElement("receivers"),
                                          receivers.GetString());
  }
  return m_xml.SetSingleNodeXML(c_ReceiversXPath, receivers.GetString());
}

bool CIPCMessage::SetReceiversInTree(TiXmlElement& node,
                                     const std::vector<const message_receiver*>& list) {
  // The tree the markup of c_ReceiverXml reads as, built without the markup:
  // the same whenever an id holds no '&' (a character reference in an id
  // would be read as the character) and is not blank (a blank text is read
  // as none), and the element has no attributes (the markup's has none).
  std::vector<std::string> ids;
  for (const message_receiver* receiver : list) {
    const std::string& id = ids.emplace_back(CStringA(receiver->id.c_str()).GetString());
    if (id.find('&') != std::string::npos ||
        (!id.empty() && id.find_first_not_of(" \t\n\r\v\f") == std::string::npos)) {
      return false;
    }
  }
  if (node.FirstAttribute() != nullptr) return false;
  node.Clear();
  const auto addField = [](TiXmlElement& entry, const char* name, const std::string& text) {
    // The element takes ownership of what it links; an empty text is no node.
    TiXmlNode* field = entry.LinkEndChild(new TiXmlElement(name));
    if (!text.empty()) field->LinkEndChild(new TiXmlText(text));
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto* entry = node.LinkEndChild(new TiXmlElement("receiver"))->ToElement();
    addField(*entry, "id", ids[i]);
    addField(*entry, "ensureRunning", list[i]->ensureRunning ? "1" : "0");
    addField(*entry, "showWindowFlag", std::to_string(list[i]->showWindowFlag));
  }
  return true;
}

HRESULT CIPCMessage::AddReceiver(const wchar_t* id, bool ensureRunning,
                                 unsigned short showWindowFlag) {
  if (id == nullptr) return E_INVALIDARG;
  std::vector<message_receiver> list;
  // No entries yet is the usual case, not a failure.
  (void)GetReceivers(list);
  list.emplace_back(id, ensureRunning, showWindowFlag);
  return SetReceivers(list);
}

// Parameters --------------------------------------------------------------------

HRESULT CIPCMessage::GetParams(std::vector<CStringW>& out) const {
  return m_xml.GetNodesAsXML(c_ParamsSelectXPath, out);
}

HRESULT CIPCMessage::GetParam(const wchar_t* name, CStringW& value, int index) const {
  if (name == nullptr) return E_INVALIDARG;
  if (index <= 0) {
    dprintfwFunc(L"bad index - CIPCMessage::GetParam() name=%s, index=%d", name, index);
    return E_INVALIDARG;
  }
  if (!IsParamName(name)) return E_INVALIDARG;
  if (const TiXmlElement* envelope = Envelope()) {
    return SelectedValue(SelectParam(*envelope, CStringA(name).GetString(), index), value);
  }
  CStringW path;
  path.Format(c_ParamXPathGet, name, index);
  return m_xml.GetSingleNodeValue(path.GetString(), value);
}

HRESULT CIPCMessage::GetParamUtf8(const wchar_t* name, std::string& value, int index) const {
  const TiXmlElement* envelope =
      name != nullptr && index > 0 && IsParamName(name) ? Envelope() : nullptr;
  if (envelope != nullptr) {
    const SelectedText selection = SelectParam(*envelope, CStringA(name).GetString(), index);
    if (!selection.selected) return E_INVALIDARG;
    const char* text = selection.text != nullptr ? selection.text->Value() : "";
    // Text with references left to resolve, or bytes that are no strict
    // UTF-8 (the wide form reads those as Latin-1), takes the wide road.
    if (std::strchr(text, '&') == nullptr && utf::IsUtf8(text)) {
      value.assign(text);
      return S_OK;
    }
  }
  CStringW wide;
  const HRESULT result = GetParam(name, wide, index);
  if (SUCCEEDED(result)) value = CStringA(wide).GetString();
  return result;
}

HRESULT CIPCMessage::GetParam(const wchar_t* name, IPCERROR* value, int index) const {
  if (value == nullptr) return E_INVALIDARG;
  unsigned int number = 0;
  const HRESULT result = GetParam(name, &number, index);
  if (SUCCEEDED(result)) *value = static_cast<IPCERROR>(static_cast<int>(number));
  return result;
}

HRESULT CIPCMessage::GetParam(const wchar_t* name, unsigned int* value, int index) const {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  CStringW text;
  const HRESULT result = GetParam(name, text, index);
  if (SUCCEEDED(result)) *value = static_cast<unsigned int>(_wtoi(text.GetString()));
  return result;
}

HRESULT CIPCMessage::GetParam(const wchar_t* name, signed char* value, int index) const {
  if (value == nullptr) return E_INVALIDARG;
  unsigned int number = 0;
  const HRESULT result = GetParam(name, &number, index);
  if (SUCCEEDED(result)) *value = number != 0 ? 1 : 0;
  return result;
}

HRESULT CIPCMessage::SetParam(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr || !IsParamName(name)) return E_INVALIDARG;
  if (TiXmlElement* envelope = Envelope()) return SetParamInTree(*envelope, name, value);
  const CStringW path = FormatPath(c_ParamXPath, name);
  if (m_xml.DoesNodeExist(path.GetString()) != S_OK) {
    if (const HRESULT result = m_xml.AppendSingleElement(c_ParamsXPath, name); FAILED(result)) {
      return result;
    }
  }
  // Set as the element's text, so the value can never become markup.
  const HRESULT result = m_xml.SetSingleNodeValue(path.GetString(), value);
  if (SUCCEEDED(result) && *value == L'\0') {
    // An empty value leaves no text behind, so the element goes on the wire
    // as "<name />" just as it reads back after the peer parsed it.
    (void)m_xml.RemoveElement(CStringW(path + L"/text()").GetString());
  }
  return result;
}

HRESULT CIPCMessage::SetParamUtf8(const wchar_t* name, const char* value) {
  if (name == nullptr || value == nullptr || !IsParamName(name)) return E_INVALIDARG;
  TiXmlElement* envelope = Envelope();
  // Anything but strict UTF-8 in a lone envelope is read as the wide setter
  // reads it (Latin-1), through that setter.
  if (envelope == nullptr || !utf::IsUtf8(value))
    return SetParam(name, CStringW(value).GetString());
  return SetParamInTree(*envelope, name, value);
}

HRESULT CIPCMessage::SetParamInTree(TiXmlElement& envelope, const wchar_t* name,
                                    const wchar_t* value) {
  return SetParamInTree(envelope, name, CStringA(value).GetString());
}

HRESULT CIPCMessage::SetParamInTree(TiXmlElement& envelope, const wchar_t* name,
                                    const char* value) {
  const CStringA utf8(name);
  // The first element "//message/params/<name>" selects, else a new one at
  // the end of the first params element.
  TiXmlElement* node = nullptr;
  for (TiXmlElement* params = envelope.FirstChildElement("params");
       params != nullptr && node == nullptr; params = params->NextSiblingElement("params")) {
    node = params->FirstChildElement(utf8.GetString());
  }
  if (node == nullptr) {
    TiXmlElement* params = envelope.FirstChildElement("params");
    if (params == nullptr) return E_FAIL;
    // The element takes ownership of what it links.
    node = params->LinkEndChild(new TiXmlElement(utf8.GetString()))->ToElement();
  }
  const HRESULT result = CXMLHelper::SetNodeTextUtf8(*node, value);
  // An empty value leaves no text behind ("<name />" on the wire): the text
  // just set is the element's first child.
  if (SUCCEEDED(result) && *value == '\0') (void)node->RemoveChild(node->FirstChild());
  return result;
}

HRESULT CIPCMessage::SetParam(const wchar_t* name, unsigned int value) {
  if (name == nullptr) return E_INVALIDARG;
  CStringW text;
  text.Format(L"%d", static_cast<int>(value));
  return SetParam(name, text.GetString());
}

HRESULT CIPCMessage::SetParam(const wchar_t* name, signed char value) {
  return SetParam(name, value != 0 ? 1u : 0u);
}

HRESULT CIPCMessage::AppendParam(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr || !IsParamName(name)) return E_INVALIDARG;
  TiXmlElement* envelope = Envelope();
  TiXmlElement* params = envelope != nullptr ? envelope->FirstChildElement("params") : nullptr;
  if (envelope != nullptr && params == nullptr) return E_FAIL;
  if (params != nullptr && params->NextSiblingElement("params") == nullptr) {
    // With one params element the new element is the next occurrence of the
    // name, as the general steps below find it.
    TiXmlNode* added = params->LinkEndChild(new TiXmlElement(CStringA(name).GetString()));
    if (*value == L'\0') return S_OK;
    return CXMLHelper::SetNodeText(*added, value);
  }
  // The new element will be the next occurrence of the name. It is found by
  // its position, as GetParam finds it: the XPath engine's last() counts the
  // elements of every name, so it cannot pick it.
  int index = 1;
  CStringW path;
  for (;; ++index) {
    path.Format(c_ParamXPathGet, name, index);
    if (m_xml.DoesNodeExist(path.GetString()) != S_OK) break;
  }
  if (const HRESULT result = m_xml.AppendSingleElement(c_ParamsXPath, name); FAILED(result)) {
    return result;
  }
  // An empty value leaves the new element empty ("<name />" on the wire).
  if (*value == L'\0') return S_OK;
  // The value goes in as the new element's text, never as markup.
  return m_xml.SetSingleNodeValue(path.GetString(), value);
}

}  // namespace qor
