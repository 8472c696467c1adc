// The envelope of an inter-process message.
//
// Every message that processes exchange, and every message the application
// hands from one part to another through a messenger, is one small XML
// document: <message> with sender, id, timestamp, context, receivers, params,
// transactionId, transactionTimeout and isResponse. CIPCMessage owns that
// document in a CXMLHelper, gives typed access to its elements and to the named
// parameters, and is the base of every message class (ipc_messages.h). Its wire
// text is the compact form of the whole document (GetXML), byte for byte the
// text peers and the game-side library exchange.
//
// Every element is read with an expression starting "//message/", so the first
// message element anywhere is the envelope: a text with an XML declaration, or
// one that wraps the envelope in an outer root (the game-side library sends
// both), reads like the bare envelope. Missing elements make their reader fail
// with E_INVALIDARG; a document without root element fails every operation
// with E_XML_NO_ROOT_ELEMENT. Readers leave their output untouched on failure.
//
// Text from outside (a channel name, a parameter value, a sender copied into a
// response) always reaches the document as text, never as markup: values are
// set through the document model and a receiver id is escaped before it is
// formatted into an entry, so a peer cannot add elements to a message.
// Parameter names must be XML element names; anything else is refused, so a
// name cannot change what an expression selects.
//
// A message belongs to whoever created it and is used by one thread at a time.
// Copying copies the document deeply.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "ipc/ipc_constants.h"
#include "xml/xml_helper.h"

namespace qor {

// One addressee of a message.
struct message_receiver {
  message_receiver(const std::wstring& id, bool ensureRunning, unsigned short showWindowFlag)
      : id(id), ensureRunning(ensureRunning), showWindowFlag(showWindowFlag) {}

  std::wstring id;                // the receiver's registered channel name
  bool ensureRunning;             // the messenger may start it when unreachable
  unsigned short showWindowFlag;  // handed to the start of the receiver
};

// Pairs a request with its response. Text form "owner::number".
struct transaction_id {
  transaction_id() = default;
  // Parsed at the first "::": the owner before it, _wtoi of the rest after it.
  // A null text, no "::" or "::" at the very start gives the default.
  explicit transaction_id(const wchar_t* text);
  transaction_id(const std::wstring& owner, int number) : owner(owner), number(number) {}

  void GetString(std::wstring& out) const;
  bool operator==(const transaction_id& other) const {
    return number == other.number && owner == other.owner;
  }
  bool operator!=(const transaction_id& other) const { return !(*this == other); }

  std::wstring owner;  // channel name of the messenger that opened it
  int number = -1;     // -1: no transaction
};

class CIPCMessage {
 public:
  CIPCMessage() = default;
  CIPCMessage(const CIPCMessage& other) = default;
  CIPCMessage& operator=(const CIPCMessage& other) = default;
  virtual ~CIPCMessage() = default;

  // Loads the envelope template and writes GetMessageContext() into it.
  virtual HRESULT Init();
  // Loads received text (E_INVALIDARG for null), then returns Validate().
  // Text that does not parse loads an empty document; reads then fail.
  virtual HRESULT InitFromPayload(const wchar_t* text);
  // A new message of the class the context names, built from the wire text;
  // null when the text cannot be produced or names no valid message.
  virtual std::unique_ptr<CIPCMessage> Copy() const;
  // The base accepts anything; message classes check context and parameters.
  virtual HRESULT Validate() const;
  virtual const wchar_t* GetMessageContext() const;

  // Loads received UTF-8 text as InitFromPayload loads its wide form (bytes
  // that are no UTF-8 read as Latin-1, the text ends at a NUL), without the
  // wide round trip.
  HRESULT InitFromUtf8Payload(const char* text);

  // The wire text of the whole document.
  HRESULT GetXML(CStringW& out) const;
  // The same text as the UTF-8 bytes that go on the wire.
  HRESULT GetWireText(std::string& out) const;

  HRESULT GetSender(std::wstring& out) const;
  HRESULT SetSender(const std::wstring& id);
  HRESULT SetSender(const CStringW& id);
  HRESULT GetId(unsigned int* out) const;
  HRESULT SetId(unsigned int n);
  HRESULT GetTimestamp(unsigned int* out) const;
  HRESULT SetTimestamp(unsigned int t);
  HRESULT GetContext(CStringW& out) const;
  HRESULT SetContext(const wchar_t* name);

  // Appends the entries in order; an entry without id or ensureRunning is
  // skipped, a missing showWindowFlag reads as 0. The result is that of the
  // last entry; E_INVALIDARG when there is none.
  HRESULT GetReceivers(std::vector<message_receiver>& out) const;
  // Replaces all entries; a repeated id is written once, with the flags of its
  // first occurrence.
  HRESULT SetReceivers(const std::vector<message_receiver>& list);
  HRESULT AddReceiver(const wchar_t* id, bool ensureRunning, unsigned short showWindowFlag);

  // A stored time-out of 0 (none) reads as E_FAIL; writing 0 is refused.
  HRESULT GetTransactionTimeout(unsigned int* out) const;
  HRESULT SetTransactionTimeout(unsigned int ms);
  // An empty element reads as the default identifier.
  HRESULT GetTransactionId(transaction_id* out) const;
  HRESULT SetTransactionId(const transaction_id& id);
  HRESULT GetIsResponse(signed char* out) const;
  HRESULT SetIsResponse(signed char flag);

  // The compact text of every child of params; E_INVALIDARG when it has none.
  HRESULT GetParams(std::vector<CStringW>& out) const;
  // The index-th (from 1) parameter named `name`.
  HRESULT GetParam(const wchar_t* name, CStringW& value, int index) const;
  // The same value as UTF-8 text, for callers that hand it on as UTF-8 (the
  // content relay): a large value is not made wide and back.
  HRESULT GetParamUtf8(const wchar_t* name, std::string& value, int index) const;
  HRESULT GetParam(const wchar_t* name, IPCERROR* value, int index) const;
  HRESULT GetParam(const wchar_t* name, unsigned int* value, int index) const;
  // 1 when the integer value is not 0, else 0.
  HRESULT GetParam(const wchar_t* name, signed char* value, int index) const;
  // Sets the first parameter named `name`, creating it when missing.
  HRESULT SetParam(const wchar_t* name, const wchar_t* value);
  // The same from UTF-8 text, which then is not made wide and back.
  HRESULT SetParamUtf8(const wchar_t* name, const char* value);
  HRESULT SetParam(const wchar_t* name, unsigned int value);
  HRESULT SetParam(const wchar_t* name, signed char value);
  // Adds one more parameter named `name` after all others.
  HRESULT AppendParam(const wchar_t* name, const wchar_t* value);

 protected:
  // The class's validation: the context must equal GetMessageContext()
  // (E_FAIL), then each named parameter must be readable at index 1
  // (E_INVALIDARG); the first failure is returned.
  HRESULT ValidateParams(std::initializer_list<const wchar_t*> required) const;

 private:
  // The envelope, when the document holds exactly one element named
  // "message" (inside its root element): its fields are then found in the
  // tree. Null otherwise, and the general expressions find them.
  TiXmlElement* Envelope() const;
  HRESULT SetParamInTree(TiXmlElement& envelope, const wchar_t* name, const wchar_t* value);
  HRESULT SetParamInTree(TiXmlElement& envelope, const wchar_t* name, const char* value);
  // Writes the entries into the envelope's receivers element directly; false
  // (nothing changed) when only their markup gives the tree they must give.
  static bool SetReceiversInTree(TiXmlElement& node,
                                 const std::vector<const message_receiver*>& list);
  // Reads "//message/<field>" as the document's GetSingleNodeValue(path)
  // does.
  HRESULT ReadField(const wchar_t* path, const char* field, CStringW& out) const;
  HRESULT ReadNumber(const wchar_t* path, const char* field, unsigned int* out) const;
  // Writes "//message/<field>" as the document's SetSingleNodeValue(path)
  // does.
  HRESULT WriteField(const wchar_t* path, const char* field, const wchar_t* value);
  HRESULT WriteNumber(const wchar_t* path, const char* field, unsigned int value);

  // The factory parses a received text once: it reads the context with a
  // plain message and hands the parsed document to the message of its class.
  friend class CIPCFactory;

  CXMLHelper m_xml;
};

}  // namespace qor
