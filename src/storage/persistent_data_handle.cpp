/*
 * Reads and writes typed values in dictionaries that form in-memory trees, and decides when a tree
 * is written out. The first AddRef runs Open, which uses FindParentAndKey to locate or create the
 * addressed dictionary and keeps it in m_node. From then on getters go through Lookup and setters
 * through Store, which reports real changes to the manager's store with NoteChanged. The last
 * Release runs Close, where a child gives back its parent's reference and a handle without a
 * parent may ask the manager to write its type. The manager's recursive lock guards this state, so
 * these calls can nest.
 */
#include "storage/persistent_data_handle.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <variant>

#include "core/log.h"
#include "platform/assert_hooks.h"
#include "platform/system_log.h"
#include "storage/persistence_manager.h"
#include "storage/qx_persistence.h"

namespace qor {
namespace {

using Guard = std::lock_guard<PersistenceLock>;

std::string Utf8(const CString& text) {
  return std::string(static_cast<const char*>(text));
}

void SystemLogLine(const char* text) {
  platform::WriteSystemLog(platform::LogPriority::Error, text);
}

// A stored date as the time stamp the time classes build from a date. A
// system-clock point holds about 292 years either side of 1970; a date beyond
// that gets its fields directly.
CQORTimeStamp StampFromDate(const PersistentDate& date) {
  using namespace std::chrono;
  // Seconds plus nanoseconds are added up in 64-bit nanoseconds, which overflow near 9,223,372,036
  // seconds. The limit of 9,000,000,000, about 285 years, stays below that with room for the
  // nanosecond part.
  constexpr std::int64_t kClockLimit = 9'000'000'000;
  if (date.seconds > -kClockLimit && date.seconds < kClockLimit) {
    const auto sinceEpoch = duration_cast<system_clock::duration>(seconds(date.seconds) +
                                                                  nanoseconds(date.nanoseconds));
    return CQORTime(system_clock::time_point(sinceEpoch)).GetAsTimeStamp();
  }
  CQORTimeStamp stamp;
  const std::time_t time = static_cast<std::time_t>(date.seconds);
  // Breaks the seconds down as UTC, because DateFromStamp reads a stamp back as UTC.
  gmtime_r(&time, &stamp.time);
  stamp.nanoseconds = date.nanoseconds;
  return stamp;
}

// The stamp read as UTC, plus its nanoseconds, as a normalised date.
PersistentDate DateFromStamp(const CQORTimeStamp& stamp) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  // Whole seconds hidden in the nanoseconds are carried over: 1,500,000,000 adds one second and
  // leaves 500,000,000. A negative remainder borrows a second below, so -1 becomes 999,999,999 of
  // the second before.
  std::int64_t seconds = CQORTime(stamp, false).GetAsUnixUTCTime() + stamp.nanoseconds / kBillion;
  std::int64_t nanoseconds = stamp.nanoseconds % kBillion;
  if (nanoseconds < 0) {
    nanoseconds += kBillion;
    seconds -= 1;
  }
  return PersistentDate{seconds, static_cast<std::int32_t>(nanoseconds)};
}

// Whether storing `replacement` over `stored` would change nothing: equal
// texts, numbers, dates or data. Dictionaries and foreign values are never
// taken as the same.
bool IsSameValue(const PersistentValue& stored, const PersistentValue& replacement) {
  return std::visit(
      [&replacement](const auto& old) {
        using Kind = std::decay_t<decltype(old)>;
        if constexpr (std::is_same_v<Kind, PersistentDictionaryPtr> ||
                      std::is_same_v<Kind, ForeignValue>) {
          return false;
        } else {
          // Asks for the kind that is stored now, so a replacement of another kind gives null and
          // counts as different: the text "1" never equals the number 1.
          const Kind* other = std::get_if<Kind>(&replacement.Get());
          return other != nullptr && *other == old;
        }
      },
      stored.Get());
}

// True when the container holds a dictionary under the key. When nothing is
// there and creation is asked, an empty dictionary is stored (`created` tells)
// and false is returned. A value of another kind is no node and is left as it
// is: a text must never be mistaken for a dictionary or overwritten by one.
bool MakeSureDictExistsInParent(PersistentDictionary* container, const std::string& key,
                                bool create, bool& created) {
  created = false;
  if (container == nullptr) return false;
  // Whatever is already there settles the answer, so `create` has no effect on an occupied key.
  if (const PersistentValue* value = container->Find(key)) return value->IsDictionary();
  if (create) {
    container->Set(key, PersistentDictionary::Make());
    created = true;
  }
  return false;
}

}  // namespace

// ---- IPersistentDataHandle ------------------------------------------------

IPersistentDataHandle::IPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type,
                                             bool asciiMode, const CStringW& wrapId,
                                             const CStringW& keyName,
                                             PersistentDataHandlePtr parent)
    : m_dataType(type),
      m_asciiMode(asciiMode),
      m_wrapId(wrapId),
      m_keyName(keyName),
      m_parent(std::move(parent)),
      m_lock(manager.Lock()),
      m_manager(&manager) {}

IPersistentDataHandle::~IPersistentDataHandle() = default;

// Goes by the reference count, not by the node: a handle whose Open found no dictionary still
// counts as open.
bool IPersistentDataHandle::IsOpen() const {
  Guard lock(*m_lock);
  return m_refCount != 0;
}

int IPersistentDataHandle::AddRef() {
  Guard lock(*m_lock);
  const std::int32_t old = m_refCount;
  // The count stops at INT32_MAX instead of overflowing.
  if (m_refCount < INT32_MAX) ++m_refCount;
  if (m_manager != nullptr) m_manager->OnHandleOpened(m_dataType);
  // Open's result is not passed on. A caller whose node could not be opened notices it when reads
  // and writes fail.
  if (old == 0) Open();
  return m_refCount;
}

int IPersistentDataHandle::Release() {
  Guard lock(*m_lock);
  if (m_refCount > 0) --m_refCount;
  // The manager hears of the release before Close runs, because Close asks it whether the type is
  // free to be written.
  if (m_manager != nullptr) m_manager->OnHandleClosed(m_dataType);
  if (m_refCount == 0) Close();
  return m_refCount;
}

// Looks at the dictionaries stored in the node, not at handle objects, so a child nobody has
// opened is found too. Without a node the list stays empty and the answer is false.
bool IPersistentDataHandle::HasChildHandle(const CStringW& name) {
  std::vector<CStringW> names;
  GetChildHandleNames(names);
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IPersistentDataHandle::Close() {
  return true;
}

// ---- CPersistentDataHandle: forms and life -------------------------------

CPersistentDataHandle::CPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type,
                                             bool asciiMode)
    : IPersistentDataHandle(manager, type, asciiMode, CStringW(), CStringW(), nullptr) {}

CPersistentDataHandle::CPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type,
                                             const CStringW& wrapId, bool asciiMode)
    : IPersistentDataHandle(manager, type, asciiMode, wrapId, CStringW(), nullptr) {}

// The assert sits in a comma expression because the base needs the parent's type before any
// constructor body runs. The parent is copied rather than moved: the order of evaluating arguments
// is not fixed, so a move could empty it before GetDataType is called.
CPersistentDataHandle::CPersistentDataHandle(CPersistenceManager& manager,
                                             PersistentDataHandlePtr parent, const CStringW& key,
                                             bool asciiMode)
    : IPersistentDataHandle(manager, (QOR_ASSERT(parent != nullptr), parent->GetDataType()),
                            asciiMode, CStringW(), key, parent) {}

CPersistentDataHandle::~CPersistentDataHandle() = default;

bool CPersistentDataHandle::IsDetached() const {
  Guard lock(*m_lock);
  return m_manager == nullptr;
}

// Leaves m_holdsParent as it is, so that the later ReleaseHeldParent still knows there is a
// reference to give back.
void CPersistentDataHandle::DetachFromManager() {
  m_manager = nullptr;
  m_node.reset();
  m_existed = false;
}

void CPersistentDataHandle::ReleaseHeldParent() {
  if (!m_holdsParent) return;
  // Cleared before the release, so a second call does nothing, whether it comes from Close or from
  // the manager. Releasing the parent can close it in turn, and so on up the chain.
  m_holdsParent = false;
  m_parent->Release();
}

void CPersistentDataHandle::NoteChanged() {
  if (m_manager != nullptr) m_manager->Store().noteChanged(m_dataType);
}

// On success `where` names the dictionary holding the node and the node's key in it. A node
// created by this call still gives false, so a caller that passes `create` must look the key up
// again rather than trust the result.
bool CPersistentDataHandle::FindParentAndKey(bool create, Location& where) {
  where = Location();
  // A detached handle addresses nothing: its node or type was deleted, and
  // opening it again must not bring the node back.
  if (m_manager == nullptr) return false;
  bool keyed = false;
  if (m_parent) {
    if (!m_parent->IsOpen()) m_parent->Open();
    where.container = m_parent->m_node.get();
    where.key = Utf8(m_keyName);
  } else {
    where.container = &m_manager->Store().dictionary();
    where.key = gKeysForDataTypes[m_dataType];
    keyed = !m_wrapId.IsEmpty();
  }
  bool created = false;
  // For a keyed handle this step only looks, since `create && !keyed` is false. If the type's root
  // is missing, the function ends with false and `where` still on the root's key, where Open then
  // finds nothing.
  const bool exists =
      MakeSureDictExistsInParent(where.container, where.key, create && !keyed, created);
  if (keyed && exists) {
    // A keyed handle never creates the type's root, only its own dictionary.
    where.container = where.container->Find(where.key)->AsDictionary().get();
    where.key = Utf8(m_wrapId);
    // One level down: with wrap id "A" the container is now the type's root and the key is "A",
    // and here creation is allowed.
    const bool found = MakeSureDictExistsInParent(where.container, where.key, create, created);
    if (created) NoteChanged();
    return found;
  }
  if (created) NoteChanged();
  return exists;
}

bool CPersistentDataHandle::Open() {
  Guard lock(*m_lock);
  // m_holdsParent keeps a repeated Open from taking a second reference. The parent is opened
  // before the search below, which needs its node as the container.
  if (m_parent && !m_holdsParent && m_manager != nullptr) {
    // The parent stays open while its child is.
    m_parent->AddRef();
    m_holdsParent = true;
  }
  Location where;
  // False when the node had to be created just now.
  m_existed = FindParentAndKey(true, where);
  m_node.reset();
  if (where.container != nullptr) {
    if (const PersistentValue* value = where.container->Find(where.key)) {
      // Gives null when the key holds a value of another kind, and Open then reports failure.
      m_node = value->AsDictionary();
    }
  }
  return m_node != nullptr;
}

bool CPersistentDataHandle::Close() {
  Guard lock(*m_lock);
  // No values are lost here: the tree shares ownership of the same dictionary.
  m_node.reset();
  m_existed = false;
  if (m_parent) {
    // Child handles never write; they give back the parent's reference once.
    ReleaseHeldParent();
    return true;
  }
  if (m_manager == nullptr) return true;
  // While the manager does not find the type free, nothing is written and Close still succeeds.
  // Otherwise the result is that of the write.
  if (m_manager->IsHandleFree(m_dataType)) return m_manager->SyncPrefs(m_dataType);
  return true;
}

// Works without an open node, since the location is searched afresh. A key that holds something
// other than a dictionary counts as not found, so a plain value is not removed here.
bool CPersistentDataHandle::Delete() {
  Guard lock(*m_lock);
  Location where;
  if (!FindParentAndKey(false, where)) {
    LogQorErrorString(L"CPersistentDataHandle::Delete() could not find key to delete it");
    return false;
  }
  where.container->Remove(where.key);
  NoteChanged();
  return true;
}

// Answers for the latest Open, and is false again after Close or detaching.
bool CPersistentDataHandle::HandleAlreadyExisted() const {
  Guard lock(*m_lock);
  return m_existed;
}

// ---- values ---------------------------------------------------------------

const PersistentValue* CPersistentDataHandle::Lookup(const CStringW& key) const {
  // Takes no lock, so callers must hold it. The pointer leads into the node's entries and must not
  // be used after a Set or Remove, which can move them.
  return m_node ? m_node->Find(Utf8(key)) : nullptr;
}

// Callers hold the lock. Storing 5 over 5 returns true without reporting a change, so true means
// the node holds the value, not that it was altered.
bool CPersistentDataHandle::Store(const CStringW& key, PersistentValue value) {
  if (!m_node) return false;
  std::string name = Utf8(key);
  // Writing back the value already held changes nothing that is stored.
  if (const PersistentValue* old = m_node->Find(name); old != nullptr && IsSameValue(*old, value)) {
    return true;
  }
  m_node->Set(name, std::move(value));
  NoteChanged();
  return true;
}

bool CPersistentDataHandle::GetStringValue(const CStringW& key, CStringW& out,
                                           bool logMissing) const {
  Guard lock(*m_lock);
  const PersistentValue* value = Lookup(key);
  const std::string* text = value != nullptr ? value->AsText() : nullptr;
  // A value of the wrong kind is noted in the system log even when logMissing is false. An absent
  // key is not.
  if (value != nullptr && text == nullptr) SystemLogLine("GetStringValue did not return a string");
  if (text == nullptr) {
    if (logMissing) {
      LogQorErrorString(L"CPersistentDataHandle::GetStringValue() failed to read key %s",
                        key.GetString());
    }
    return false;
  }
  out = CStringW(text->c_str());
  return true;
}

bool CPersistentDataHandle::SetStringValue(const CStringW& key, const CStringW& value) {
  Guard lock(*m_lock);
  // Store fails only for want of a node, which is what the message below says.
  if (Store(key, Utf8(value))) return true;
  LogQorErrorString(
      L"CPersistentDataHandle::SetStringValue() failed to write key %s: no dictionary to write to",
      key.GetString());
  return false;
}

// Widens the key and uses the wide getter, which does the locking and logging. `out` is written
// only on success.
bool CPersistentDataHandle::GetStringValue(const CStringA& key, CStringA& out,
                                           bool logMissing) const {
  CStringW wide;
  if (!GetStringValue(CStringW(key), wide, logMissing)) return false;
  out = wide;
  return true;
}

bool CPersistentDataHandle::SetStringValue(const CStringA& key, const CStringA& value) {
  return SetStringValue(CStringW(key), CStringW(value));
}

bool CPersistentDataHandle::GetNumericValue(const CStringW& key, unsigned long& out,
                                            bool logMissing) const {
  Guard lock(*m_lock);
  const PersistentValue* value = Lookup(key);
  // The optional keeps a stored 0 apart from "no number". Foreign values can answer here as well,
  // see AsNumber.
  const std::optional<std::uint64_t> number =
      value != nullptr ? value->AsNumber() : std::optional<std::uint64_t>();
  if (value != nullptr && !number) SystemLogLine("GetNumbericValue did not return a number");
  if (!number) {
    if (logMissing) {
      LogQorErrorString(L"CPersistentDataHandle::GetNumericValue() failed to read key %s",
                        key.GetString());
    }
    return false;
  }
  out = *number;
  return true;
}

bool CPersistentDataHandle::SetNumericValue(const CStringW& key, unsigned long value) {
  Guard lock(*m_lock);
  return Store(key, static_cast<std::uint64_t>(value));
}

// Keeps only the low bits of the stored number, which brings back negative values written by the
// int setter.
bool CPersistentDataHandle::GetNumericValue(const CStringW& key, int& out, bool logMissing) const {
  unsigned long wide = 0;
  if (!GetNumericValue(key, wide, logMissing)) return false;
  out = static_cast<int>(wide);
  return true;
}

bool CPersistentDataHandle::SetNumericValue(const CStringW& key, int value) {
  // Going through long extends the sign: where long has 64 bits, -1 is stored as
  // 18446744073709551615, and the int getter turns that back into -1.
  return SetNumericValue(key, static_cast<unsigned long>(static_cast<long>(value)));
}

bool CPersistentDataHandle::GetNumericValue(const CStringW& key, unsigned int& out,
                                            bool logMissing) const {
  unsigned long wide = 0;
  if (!GetNumericValue(key, wide, logMissing)) return false;
  // A number too large for the type is cut, not refused: with 32 bits, 4294967297 reads as 1.
  out = static_cast<unsigned int>(wide);
  return true;
}

bool CPersistentDataHandle::SetNumericValue(const CStringW& key, unsigned int value) {
  return SetNumericValue(key, static_cast<unsigned long>(value));
}

// Booleans have no kind of their own. They are numbers, and anything but 0 reads as true.
bool CPersistentDataHandle::GetBooleanValue(const CStringW& key, bool& out, bool logMissing) const {
  unsigned long number = 0;
  if (!GetNumericValue(key, number, logMissing)) return false;
  out = number != 0;
  return true;
}

bool CPersistentDataHandle::SetBooleanValue(const CStringW& key, bool value) {
  return SetNumericValue(key, value ? 1UL : 0UL);
}

bool CPersistentDataHandle::GetBinaryValue(const CStringW& key, unsigned char* buffer,
                                           unsigned long size, unsigned long* copied,
                                           bool logMissing) const {
  Guard lock(*m_lock);
  if (buffer == nullptr) {
    LogQorErrorString(L"CPersistentDataHandle::GetBinaryValue() invalid param, %s",
                      key.GetString());
    return false;
  }
  const PersistentValue* value = Lookup(key);
  const PersistentData* data = value != nullptr ? value->AsData() : nullptr;
  if (data == nullptr) {
    if (logMissing) {
      LogQorErrorString(L"CPersistentDataHandle::GetBinaryValue() failed to read key %s",
                        key.GetString());
    }
    return false;
  }
  // A blob larger than the buffer is cut and the call still succeeds: 10 stored bytes with a size
  // of 4 copy 4 and set `copied` to 4.
  const unsigned long count = std::min<unsigned long>(data->size(), size);
  // An empty blob may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) std::memcpy(buffer, data->data(), count);
  if (copied != nullptr) *copied = count;
  return true;
}

bool CPersistentDataHandle::SetBinaryValue(const CStringW& key, const unsigned char* data,
                                           unsigned int length) {
  Guard lock(*m_lock);
  // Null is refused even with a length of 0. An empty blob is stored by passing a non-null pointer
  // and length 0.
  if (data == nullptr) {
    LogQorErrorString(L"CPersistentDataHandle::SetBinaryValue() invalid argument, %s",
                      key.GetString());
    return false;
  }
  return Store(key, PersistentData(data, data + length));
}

bool CPersistentDataHandle::GetTimeStamp(const CStringW& key, CQORTimeStamp& out,
                                         bool logMissing) const {
  Guard lock(*m_lock);
  const PersistentValue* value = Lookup(key);
  const PersistentDate* date = value != nullptr ? value->AsDate() : nullptr;
  // A missing key and a value of another kind fail alike.
  if (date == nullptr) {
    if (logMissing) {
      LogQorErrorString(L"CPersistentDataHandle::GetTimeStamp() failed to read key %s",
                        key.GetString());
    }
    return false;
  }
  out = StampFromDate(*date);
  return true;
}

// The date is normalised first, so two stamps for the same moment compare equal in Store and the
// second write reports no change.
bool CPersistentDataHandle::SetTimeStamp(const CStringW& key, const CQORTimeStamp& value) {
  Guard lock(*m_lock);
  // Like every other setter, reports whether the value reached a node.
  return Store(key, DateFromStamp(value));
}

// Returns true for an absent key as well; false means there is no node. The kind is not checked,
// so a key that holds a child dictionary is removed too.
bool CPersistentDataHandle::DeleteValue(const CStringW& key) {
  Guard lock(*m_lock);
  if (!m_node) return false;
  if (m_node->Remove(Utf8(key))) NoteChanged();
  return true;
}

bool CPersistentDataHandle::DeleteValue(const CStringA& key) {
  return DeleteValue(CStringW(key));
}

// Appends to `names` without clearing it. Together with GetValueNames it covers each entry exactly
// once.
void CPersistentDataHandle::GetChildHandleNames(std::vector<CStringW>& names) {
  Guard lock(*m_lock);
  if (!m_node) return;
  for (const auto& [key, value] : m_node->Entries()) {
    if (value.IsDictionary()) names.emplace_back(key.c_str());
  }
}

void CPersistentDataHandle::GetValueNames(std::vector<CStringW>& names) {
  Guard lock(*m_lock);
  if (!m_node) return;
  for (const auto& [key, value] : m_node->Entries()) {
    if (!value.IsDictionary()) names.emplace_back(key.c_str());
  }
}

// ---- finders --------------------------------------------------------------

CFindDataHandleByType::CFindDataHandleByType(ePersistentDataType type, bool asciiMode)
    : m_type(type), m_asciiMode(asciiMode) {}

CFindDataHandleByType::CFindDataHandleByType(ePersistentDataType type, const CStringW& wrapId,
                                             bool asciiMode)
    : m_type(type), m_wrapId(wrapId), m_asciiMode(asciiMode) {}

bool CFindDataHandleByType::operator()(const PersistentDataHandlePtr& handle) const {
  // Ascii mode must match too, so a handle of the other mode on the same node is passed over.
  return handle->GetDataType() == m_type && handle->GetWrapId() == m_wrapId &&
         handle->IsAsciiMode() == m_asciiMode;
}

// The parent pointer is borrowed and only compared by address, never followed.
CFindChildDataHandle::CFindChildDataHandle(const IPersistentDataHandle* parent, const CStringW& key,
                                           bool asciiMode)
    : m_parent(parent), m_key(key), m_asciiMode(asciiMode) {}

bool CFindChildDataHandle::operator()(const PersistentDataHandlePtr& handle) const {
  return handle->GetParentHandle() == m_parent && handle->GetKeyName() == m_key &&
         handle->IsAsciiMode() == m_asciiMode;
}

}  // namespace qor
