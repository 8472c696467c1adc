/*
 * Holds the ordered list of a game's download segments, built from a manifest or restored from the
 * resume store, together with the position reached in it. A restore copies each stored node into
 * the list through AddSegment, then ValidateSet compares the recorded progress with the files on
 * disk. Store writes the position first and the segment nodes after it, through StoreSegment.
 * Segment count and total size are kept beside the list, so code that changes the list must update
 * them too.
 */
#include "catalogue/download_set.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalogue/file_md5.h"
#include "core/file.h"
#include "core/log.h"
#include "core/win32_compat.h"
#include "storage/persistence_manager.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

constexpr wchar_t kSegmentData[] = L"SegmentData";
constexpr wchar_t kSegments[] = L"Segments";
// The response is XML-RPC, where a struct member holds a name and a value side by side. Each step
// finds the name by its text, goes back up to the member with parent::*, and takes the value from
// there.
constexpr wchar_t kSegmentListPath[] =
    L"//methodResponse/params/param/value/struct/member/name[text() = \"downloadInfo\"]/parent::*/"
    L"value/struct/member/name[text() = \"segmentList\"]/parent::*/value/array/data/value";

// A child node opened for one scope and released once when it ends.
class ChildNode {
 public:
  // A null parent gives a null node instead of an open call, so nested nodes can be opened in a
  // row and only the last one tested.
  ChildNode(const PersistentDataHandlePtr& parent, const wchar_t* name)
      : m_handle(parent ? CPersistenceManager::GetInstance()->OpenChildHandle(parent,
                                                                              CStringW(name), false)
                        : nullptr) {}
  ~ChildNode() {
    if (m_handle) m_handle->Release();
  }
  ChildNode(const ChildNode&) = delete;
  ChildNode& operator=(const ChildNode&) = delete;

  explicit operator bool() const { return m_handle != nullptr; }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }
  const PersistentDataHandlePtr& get() const { return m_handle; }

 private:
  PersistentDataHandlePtr m_handle;
};

void LogFailedSegment(int number, const CStringW& xml) {
  LogQorErrorString(
      L"CDownloadSet::InitializeFromManifest ERROR - Failed to load segment #%d - xml of segment:",
      number);
  LogQorErrorString(L"--------- Segment #%d -----------", number);
  LogQorErrorString(L"%s", xml.GetString());
  LogQorErrorString(L"--------- End Segment #%d -----------", number);
}

}  // namespace

CDownloadSet::~CDownloadSet() {
  Clear();
}

// Appends to whatever the set holds and compares names with that too. A manifest without segment
// elements adds nothing and still gives S_OK, so a caller that needs segments must ask
// HasSegments.
HRESULT CDownloadSet::InitializeFromManifest(CXMLHelper& manifest, CStringW& baseUrl,
                                             const std::vector<CStringW>& fallbackUrls,
                                             CStringW& folder) {
  std::vector<CStringW> elements;
  manifest.GetNodesAsXML(kSegmentListPath, elements);
  for (CStringW& element : elements) {
    auto segment = std::make_unique<CDownloadSegmentEntry>();
    HRESULT result = segment->InitializeFromManifest(element, baseUrl, fallbackUrls, folder);
    // Two segments of one name would share a file and a node of the store.
    const bool repeated = std::any_of(m_segments.begin(), m_segments.end(), [&](const auto& other) {
      return other->GetFileName() == segment->GetFileName();
    });
    if (FAILED(result) || repeated) {
      LogFailedSegment(m_segmentCount + 1, element);
      Clear();
      return E_FAIL;
    }
    m_totalSize += segment->GetSize();
    ++m_segmentCount;
    m_segments.push_back(std::move(segment));
  }
  return S_OK;
}

// Meant for an empty set, since the restored segments are appended. When validation fails the set
// keeps what was read, so a caller that wants a fresh start has to call Restart or Clear.
HRESULT CDownloadSet::InitializeFromPersistence(const CStringW& wrapId,
                                                const PersistentDataHandlePtr& gameHandle) {
  (void)wrapId;
  if (gameHandle && gameHandle->HasChildHandle(CStringW(kSegmentData))) {
    ChildNode data(gameHandle, kSegmentData);
    CStringW text;
    if (data && data->GetStringValue(CStringW(c_MultiSegmentField_CurrentSegment), text, false)) {
      m_currentSegment = _wtoi(text.GetString());
      // Only a blob of exactly 8 bytes is a byte count.
      unsigned char bytes[sizeof(std::uint64_t) + 1] = {};
      unsigned long copied = 0;
      if (data->GetBinaryValue(CStringW(c_MultiSegmentField_ProgressBytes), bytes, sizeof bytes,
                               &copied, false) &&
          copied == sizeof(std::uint64_t)) {
        std::uint64_t progress = 0;
        std::memcpy(&progress, bytes, sizeof progress);
        m_progressBytes = progress;
      }
    }
    if (data && data->HasChildHandle(CStringW(kSegments))) {
      ChildNode segments(data.get(), kSegments);
      std::vector<CStringW> names;
      if (segments) segments->GetChildHandleNames(names);
      for (const CStringW& name : names) {
        ChildNode node(segments.get(), name.GetString());
        // Read into a local entry first, so that a node that fails to load does not touch the
        // list, its count or its total size.
        CDownloadSegmentEntry segment;
        if (node && SUCCEEDED(segment.InitializeFromPersistence(*node.get()))) AddSegment(segment);
      }
    }
  }
  return ValidateSet() ? S_OK : E_FAIL;
}

HRESULT CDownloadSet::Store(const CStringW& wrapId, const PersistentDataHandlePtr& gameHandle) {
  if (!gameHandle) {
    LogQorErrorString(L"CDownloadSet::Store no data handle passed in for %s", wrapId.GetString());
    return E_FAIL;
  }
  if (m_segmentCount == 0) return DeleteFromPersistence(wrapId, gameHandle);
  {
    // The block ends before the segments are written, so this handle is released before
    // StoreSegment opens the same node again.
    ChildNode data(gameHandle, kSegmentData);
    if (!data) {
      LogQorErrorString(L"CDownloadSet::Store could not create Segment Data storage for %s",
                        wrapId.GetString());
      return E_FAIL;
    }
    // Read once into a local, because the engine's worker may advance the atomic while the save
    // runs.
    const std::uint64_t progress = GetProgressBytes();
    unsigned char bytes[sizeof progress];
    std::memcpy(bytes, &progress, sizeof progress);
    CStringW current;
    current.Format(L"%d", GetCurrentSegmentIndex());
    if (!data->SetBinaryValue(CStringW(c_MultiSegmentField_ProgressBytes), bytes, sizeof bytes) ||
        !data->SetStringValue(CStringW(c_MultiSegmentField_CurrentSegment), current)) {
      return E_FAIL;
    }
    // The restored order is the order of the nodes: when the nodes there are
    // not this list in this order (another set was stored before), start
    // them afresh.
    std::vector<CStringW> stored;
    if (data->HasChildHandle(CStringW(kSegments))) {
      ChildNode segments(data.get(), kSegments);
      if (segments) segments->GetChildHandleNames(stored);
    }
    std::vector<CStringW> names;
    for (const auto& segment : m_segments) names.push_back(segment->GetFileName());
    // Order counts as well as content: stored nodes a, b differ from a set b, a, so the node is
    // deleted and the loop below writes b and then a.
    if (!stored.empty() && stored != names) {
      CPersistenceManager::GetInstance()->DeleteChildHandle(data.get(), CStringW(kSegments));
    }
  }
  // Every segment, also when "SegmentData" is new: a store that wrote only
  // some would restore, after a crash, a shorter list that still validates.
  for (int index = 0; index < m_segmentCount; ++index) StoreSegment(index, wrapId, gameHandle);
  return S_OK;
}

// A null at one level of the three nested nodes carries through to the last, the one tested. The
// failure value kSegmentNotStored is positive, so by the usual HRESULT convention FAILED does not
// catch it: compare the result with S_OK.
HRESULT CDownloadSet::StoreSegment(int index, const CStringW& wrapId,
                                   const PersistentDataHandlePtr& gameHandle) {
  if (!gameHandle) {
    LogQorErrorString(L"CDownloadSet::StoreSegment no data handle passed in for %s",
                      wrapId.GetString());
    return kSegmentNotStored;
  }
  if (index < 0 || index >= m_segmentCount) return kSegmentNotStored;
  const CDownloadSegmentEntry& segment = *m_segments[static_cast<std::size_t>(index)];
  ChildNode data(gameHandle, kSegmentData);
  ChildNode segments(data.get(), kSegments);
  ChildNode node(segments.get(), segment.GetFileName().GetString());
  if (!node) return kSegmentNotStored;
  return SUCCEEDED(segment.Store(*node.get())) ? S_OK : kSegmentNotStored;
}

HRESULT CDownloadSet::DeleteFromPersistence(const CStringW& wrapId,
                                            const PersistentDataHandlePtr& gameHandle) {
  (void)wrapId;
  if (gameHandle) {
    CPersistenceManager::GetInstance()->DeleteChildHandle(gameHandle, CStringW(kSegmentData));
  }
  return S_OK;
}

// Allocation comes first, so a failed one leaves count and total as they were. Names are compared
// only in InitializeFromManifest, so the caller must not add one that is already in the list.
HRESULT CDownloadSet::AddSegment(CDownloadSegmentEntry& segment) {
  std::unique_ptr<CDownloadSegmentEntry> copy(new (std::nothrow) CDownloadSegmentEntry());
  if (!copy) return E_OUTOFMEMORY;
  copy->Initialize(segment);
  m_totalSize += copy->GetSize();
  ++m_segmentCount;
  m_segments.push_back(std::move(copy));
  return S_OK;
}

CDownloadSegmentEntry* CDownloadSet::GetNthSegment(unsigned n,
                                                   CDownloadSegmentEntry::SegmentType type) const {
  for (const auto& segment : m_segments) {
    if (type != CDownloadSegmentEntry::SEGMENT_TYPE_ANY && segment->GetType() != type) continue;
    // n counts down over matching segments only: for types 1, 3, 1 and n = 1, a query for type 1
    // returns the third. The set keeps ownership, and the pointer is dead once the segment is
    // removed or the set cleared.
    if (n == 0) return segment.get();
    --n;
  }
  return nullptr;
}

void CDownloadSet::SelectSegments(bool multiSegment) {
  using Entry = CDownloadSegmentEntry;
  const bool hasSingle = GetNthSegment(0, Entry::SEGMENT_TYPE_SINGLE_EXECUTABLE) != nullptr;
  // Without a single-file installer the parts are taken whatever was asked for. With types 1, 3
  // and 5, multiSegment true marks 1 and 3, and false marks 5 alone.
  const bool parts = multiSegment || !hasSingle;
  for (const auto& segment : m_segments) {
    switch (segment->GetType()) {
      case Entry::SEGMENT_TYPE_DATA:
      case Entry::SEGMENT_TYPE_EXECUTABLE:
        segment->SetDownloadFlag(parts);
        break;
      case Entry::SEGMENT_TYPE_SINGLE_EXECUTABLE:
        segment->SetDownloadFlag(!parts);
        break;
      default:
        break;
    }
  }
}

// Sizes 10, 20 and 30 with the second unmarked leave a count of 2 and a total of 40. The current
// index is not shifted, so this belongs before the position has advanced.
void CDownloadSet::RemoveUnmarkedSegments() {
  std::erase_if(m_segments, [](const auto& segment) { return !segment->GetDownloadFlag(); });
  m_segmentCount = static_cast<int>(m_segments.size());
  m_totalSize = 0;
  for (const auto& segment : m_segments) m_totalSize += segment->GetSize();
}

bool CDownloadSet::ValidateSet() {
  if (m_segments.empty()) return true;
  const int current = GetCurrentSegmentIndex();
  // An index equal to the count is valid and stands for a position past the last segment.
  if (current < 0 || current > m_segmentCount) {
    LogQorErrorString(L"CDownloadSet::ValidateSet ERROR current segment %d outside 0..%d", current,
                      m_segmentCount);
    return false;
  }
  // Counts the segments with progress met so far. While every earlier segment has some, it equals
  // the index, which is how the size check below recognises the current segment.
  int position = 0;
  std::uint64_t before = 0;  // the bytes of the segments before the current one
  for (std::size_t index = 0; index < m_segments.size(); ++index) {
    CDownloadSegmentEntry* segment = m_segments[index].get();
    const unsigned int stored = segment->GetProgress();
    if (static_cast<int>(index) < current) before += stored;
    if (stored == 0) {
      // A run that ended between a segment's last byte and storing its end
      // left the whole file behind a stored position of 0: resume after what
      // is on disk (the segment's MD5 check still judges it) rather than
      // fetching it again. The set's count must show those bytes too, or the
      // record takes the download for one that never began and starts over.
      if (static_cast<int>(index) == current && TakeFileOnDisk(*segment)) {
        // With 100 bytes in the first segment and 40 found on disk for the current second one, the
        // count becomes 140. It is raised but not lowered, so a larger stored count stays.
        const std::uint64_t counted = before + segment->GetProgress();
        if (GetProgressBytes() < counted) SetProgressBytes(counted);
      }
      continue;
    }
    const CStringW& path = segment->GetLocalPath();
    if (!CQORFile::QorFileExists(path)) {
      LogQorErrorString(L"CDownloadSet::ValidateSet ERROR missing file -- '%s'", path.GetString());
      return false;
    }
    unsigned long long size = 0;
    if (!CQORFile::QorGetFileSize(path, &size)) {
      LogQorErrorString(L"CDownloadSet::ValidateSet ERROR cannot get size of file -- '%s'",
                        path.GetString());
      return false;
    }
    if (size != stored) {
      // Outside the current segment a file must have exactly the recorded size. For the current
      // one the disk is believed: 500 stored against 620 on disk continues at 620.
      if (position != current) {
        LogQorErrorString(
            L"CDownloadSet::ValidateSet ERROR file size mismatch (%s) -- realfilesize==%d  "
            L"storedfilesize=%d",
            path.GetString(), static_cast<int>(size), static_cast<int>(stored));
        return false;
      }
      LogQorErrorString(
          L"CDownloadSet::ValidateSet ERROR file size mismatch (%s) in current segment, -- "
          L"realfilesize==%d  storedfilesize=%d -- using realfilesize ",
          path.GetString(), static_cast<int>(size), static_cast<int>(stored));
      segment->SetProgress(static_cast<unsigned int>(size));
    }
    ++position;
  }
  return true;
}

bool CDownloadSet::TakeFileOnDisk(CDownloadSegmentEntry& segment) {
  unsigned long long size = 0;
  // An empty file gives nothing to resume, and one longer than the segment cannot be a part of it.
  // The upper bound also makes the cast to unsigned int below exact, as the segment's size has
  // that type.
  if (!CQORFile::QorGetFileSize(segment.GetLocalPath(), &size) || size == 0 ||
      size > segment.GetSize()) {
    return false;
  }
  LogQorErrorString(
      L"CDownloadSet::ValidateSet resuming the current segment (%s) at %d bytes on disk",
      segment.GetLocalPath().GetString(), static_cast<int>(size));
  segment.SetProgress(static_cast<unsigned int>(size));
  return true;
}

void CDownloadSet::Restart() {
  for (const auto& segment : m_segments) {
    CQORFile::QorDeleteFile(segment->GetLocalPath());
    // Reset also clears the download flag, so the segments must be marked again before
    // RemoveUnmarkedSegments, which would otherwise drop them all.
    segment->Reset();
  }
  m_currentSegment = 0;
  m_progressBytes = 0;
}

void CDownloadSet::Clear() {
  // Only memory is released: the files on disk and the resume store stay, unlike in Restart, which
  // deletes the files.
  m_segments.clear();
  m_segmentCount = 0;
  m_totalSize = 0;
  m_progressBytes = 0;
  m_currentSegment = 0;
}

HRESULT CDownloadSet::CheckSegmentMD5(unsigned index) {
  const CDownloadSegmentEntry* segment =
      GetNthSegment(index, CDownloadSegmentEntry::SEGMENT_TYPE_ANY);
  if (segment == nullptr) return E_FAIL;
  // Without an expected MD5 the segment is accepted and its file is not opened.
  if (segment->GetMD5().IsEmpty()) return S_OK;
  LogPerfEvent("VALIDATE_MD5_BEGIN", {CStringW(L"Segment MD5 Start")});
  bool match = false;
  const HRESULT result = CheckFileMD5(segment->GetLocalPath(), segment->GetMD5(), &match);
  LogPerfEvent("VALIDATE_MD5_END", {CStringW(L"Segment MD5 End")});
  if (FAILED(result)) return result;
  // A mismatch gives the same E_FAIL as a file CheckFileMD5 cannot read; only the log tells them
  // apart.
  if (!match) {
    LogQorErrorString(L"MD5 signature for file %s does not match expected signature.",
                      segment->GetLocalPath().GetString());
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace qor
