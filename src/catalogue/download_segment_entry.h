// CDownloadSegmentEntry: one file of a game's segmented download.
//
// A segment is one file of the game's manifest with its size, type, expected
// MD5, where it is written, and the ordered addresses it can be fetched from
// (the primary one first, then the fallbacks, no address twice). Its file
// name is also its key in the resume store, so only a plain file name is
// accepted (one path component: not empty, ".", "..", and without "/").
//
// The segment's download set owns it. The engine's worker writes the
// progress (atomically) while the main thread may read it for a save;
// everything else is written only on the main thread while no download task
// holds the set.
#pragma once

#include <atomic>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

class IPersistentDataHandle;

// Keys of a segment's node in the resume store, and of the set's own values.
inline constexpr wchar_t c_MultiSegmentField_MD5[] = L"fileSegmentMd5Hash";
inline constexpr wchar_t c_MultiSegmentField_Name[] = L"fileSegmentName";
inline constexpr wchar_t c_MultiSegmentField_LocalPath[] = L"localpath";
inline constexpr wchar_t c_MultiSegmentField_URL[] = L"urlName";
inline constexpr wchar_t c_MultiSegmentField_Size[] = L"fileSegmentSize";
inline constexpr wchar_t c_MultiSegmentField_TypeID[] = L"segmentTypeID";
inline constexpr wchar_t c_MultiSegmentField_ProgressBytes[] = L"progress";
inline constexpr wchar_t c_MultiSegmentField_CurrentSegment[] = L"currentSegment";

// True for a name usable as one file in a folder: not empty, not "." or
// "..", no "/".
bool IsPlainFileName(const CStringW& name);

class CDownloadSegmentEntry {
 public:
  enum SegmentType : int {
    SEGMENT_TYPE_ANY = 0,  // only as a query: any type
    SEGMENT_TYPE_DATA = 1,
    SEGMENT_TYPE_EXECUTABLE = 3,
    SEGMENT_TYPE_SINGLE_EXECUTABLE = 5,
  };

  CDownloadSegmentEntry() = default;
  CDownloadSegmentEntry(const CDownloadSegmentEntry&) = delete;
  CDownloadSegmentEntry& operator=(const CDownloadSegmentEntry&) = delete;

  // Reads one element of the manifest's segment list (a <value> holding a
  // struct of string members). The addresses are each base address joined
  // to "urlName" with one "/". E_FAIL when "segmentTypeID",
  // "fileSegmentName", "urlName" or "fileSegmentSize" is missing or the name
  // is not a plain file name.
  HRESULT InitializeFromManifest(CStringW& segmentXml, CStringW& baseUrl,
                                 const std::vector<CStringW>& fallbackUrls, CStringW& folder);
  // Reads the segment's node of the resume store; E_FAIL when a required key
  // is missing or the name is not a plain file name.
  HRESULT InitializeFromPersistence(IPersistentDataHandle& node);
  // Writes the segment's node, stopping at the first failed write: S_OK or
  // E_FAIL.
  HRESULT Store(IPersistentDataHandle& node) const;

  // Copies every field but the attempt start.
  void Initialize(const CDownloadSegmentEntry& other);
  // Clears the progress, the attempt start and the download flag.
  void Reset();

  int GetType() const { return m_type; }
  bool GetDownloadFlag() const { return m_downloadFlag; }
  void SetDownloadFlag(bool flag) { m_downloadFlag = flag; }
  unsigned int GetSize() const { return m_size; }
  const CStringW& GetFileName() const { return m_fileName; }
  const CStringW& GetMD5() const { return m_md5; }
  const CStringW& GetLocalPath() const { return m_localPath; }
  void SetLocalPath(const CStringW& path) { m_localPath = path; }
  const std::vector<CStringW>& GetURLs() const { return m_urls; }
  // Any thread.
  unsigned int GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
  void SetProgress(unsigned int bytes) { m_progress.store(bytes, std::memory_order_relaxed); }
  unsigned int GetAttemptStart() const { return m_attemptStart; }
  void SetAttemptStart(unsigned int bytes) { m_attemptStart = bytes; }

 private:
  // Appends the address unless that exact text is listed already.
  void AddURL(const CStringW& url);

  unsigned int m_size = 0;
  int m_type = 0;
  CStringW m_fileName;
  CStringW m_md5;
  std::vector<CStringW> m_urls;
  std::atomic<unsigned int> m_progress{0};
  bool m_downloadFlag = false;
  unsigned int m_attemptStart = 0;
  CStringW m_localPath;
};

}  // namespace qor
