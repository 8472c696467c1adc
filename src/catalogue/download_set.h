// CDownloadSet: the segments of one game's download and its position.
//
// The game record owns one set. It builds it from the manifest once the
// download addresses are known, restores it from the game's persisted record
// ("SegmentData") after a restart, and stores it on every save, so that a
// download resumes where it stopped. The segmented download engine selects
// the segments to fetch, walks them in order, advances the position and
// checks each file's MD5.
//
// Resume store: "SegmentData" holds "progress" (the 64-bit byte count, 8
// bytes in the machine's order), "currentSegment" (decimal) and "Segments",
// one node per segment named by its file name. The store lists child nodes
// in the order they were first written and the set's order after a restore
// is that order, so Store always writes every segment, in set order, and
// rewrites "Segments" whenever what is there is not the set's list in order.
//
// Threads: the main thread builds, restores, stores and clears the set. While
// an engine task holds it the list stays unchanged and the task's worker
// writes only the position (current segment, progress bytes, each segment's
// progress), which are atomics because a save may read them meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/download_segment_entry.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "storage/persistent_data_handle.h"

namespace qor {

class CXMLHelper;

// The result of StoreSegment when the node could not be written.
inline constexpr HRESULT kSegmentNotStored = 13;

class CDownloadSet {
 public:
  CDownloadSet() = default;
  virtual ~CDownloadSet();
  CDownloadSet(const CDownloadSet&) = delete;
  CDownloadSet& operator=(const CDownloadSet&) = delete;

  // Appends one segment per element of downloadInfo / segmentList. E_FAIL
  // (the set cleared, the element logged) when an element lacks a required
  // member, names no plain file name, or repeats an earlier file name.
  HRESULT InitializeFromManifest(CXMLHelper& manifest, CStringW& baseUrl,
                                 const std::vector<CStringW>& fallbackUrls, CStringW& folder);
  // Restores from "SegmentData" of the game's node when it is there, then
  // validates: S_OK when valid (also for no "SegmentData"), else E_FAIL.
  HRESULT InitializeFromPersistence(const CStringW& wrapId,
                                    const PersistentDataHandlePtr& gameHandle);
  // Writes the set (an empty set removes "SegmentData"): S_OK, or E_FAIL
  // when the set's own values could not be written.
  HRESULT Store(const CStringW& wrapId, const PersistentDataHandlePtr& gameHandle);
  // Writes one segment's node: S_OK, or kSegmentNotStored.
  HRESULT StoreSegment(int index, const CStringW& wrapId,
                       const PersistentDataHandlePtr& gameHandle);
  // Removes "SegmentData"; S_OK, also for a null handle.
  HRESULT DeleteFromPersistence(const CStringW& wrapId, const PersistentDataHandlePtr& gameHandle);

  // Appends a copy; E_OUTOFMEMORY when none can be made.
  HRESULT AddSegment(CDownloadSegmentEntry& segment);
  // With SEGMENT_TYPE_ANY the n-th segment, else the n-th of that type
  // (0-based, list order); null when there is none.
  CDownloadSegmentEntry* GetNthSegment(unsigned n, CDownloadSegmentEntry::SegmentType type) const;
  bool HasSegments() const { return m_segmentCount != 0; }
  int GetSegmentCount() const { return m_segmentCount; }
  int GetCurrentSegmentIndex() const { return m_currentSegment.load(std::memory_order_relaxed); }
  void SetCurrentSegmentIndex(int index) {
    m_currentSegment.store(index, std::memory_order_relaxed);
  }
  std::uint64_t GetTotalSize() const { return m_totalSize; }
  std::uint64_t GetProgressBytes() const { return m_progressBytes.load(std::memory_order_relaxed); }
  void SetProgressBytes(std::uint64_t bytes) {
    m_progressBytes.store(bytes, std::memory_order_relaxed);
  }

  // Marks the segments a download fetches: data and installer entry for a
  // multi-segment download or a set without a single-file installer, else
  // the single-file installer alone. Other types keep their flag.
  void SelectSegments(bool multiSegment);
  // Drops unmarked segments, keeping the order; recomputes count and size.
  void RemoveUnmarkedSegments();
  // Checks the files on disk against the stored progress; true when valid.
  bool ValidateSet();
  // Deletes every segment's file and resets the segments and the position.
  void Restart();
  // Deletes every segment and zeroes every field.
  void Clear();
  // S_OK when the segment's file matches its MD5 or none is given; E_FAIL
  // for a mismatch or no such segment; the check's failure code otherwise.
  HRESULT CheckSegmentMD5(unsigned index);

 private:
  // Sets the segment's progress to its file's size on disk, when the file
  // holds at least a byte and no more than the segment; true when it did.
  static bool TakeFileOnDisk(CDownloadSegmentEntry& segment);

  int m_segmentCount = 0;
  std::uint64_t m_totalSize = 0;
  std::atomic<std::uint64_t> m_progressBytes{0};
  std::atomic<int> m_currentSegment{0};
  std::vector<std::unique_ptr<CDownloadSegmentEntry>> m_segments;
};

}  // namespace qor
