/*
 * Drives a game's segments through a state loop on the worker thread. On each pass Execute has
 * EnterState load the current segment and apply a pending cancel, then runs the step for that
 * state, which stores the state to work on next. A segment that goes well passes through 6, 7, 14,
 * 8, 10 and 12. Position, address and attempt counts live in a Walk local to Execute, while state
 * and result are shared with Cancel under a spin lock. Transfer reports flow through
 * OnDownloadProgress into the segment, the set's sum and the atomic progress record. Init has to
 * come before Execute.
 */
#include "delivery/download_set_task.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/file.h"
#include "core/log.h"
#include "core/threads.h"
#include "core/win32_compat.h"

namespace qor {

namespace {

// Announcing a validation, the task waits this long before the check.
constexpr int kValidatingPauseMilliseconds = 200;
// Throughput lines are written at most this often.
constexpr std::uint32_t kThroughputIntervalMilliseconds = 60000;

using Entry = CDownloadSegmentEntry;

// The log formats print results with %08X, which takes an unsigned int, while a failing HRESULT is
// negative. E_ABORT, for instance, prints as 80004004.
unsigned int Hex(HRESULT result) {
  return static_cast<unsigned int>(result);
}

// False for a segment of size 0 and for a file whose size cannot be read. A file longer than the
// segment counts as whole too, because the MD5 check that follows decides whether its content is
// right.
bool WholeOnDisk(const CDownloadSegmentEntry& segment) {
  unsigned long long size = 0;
  return segment.GetSize() > 0 && CQORFile::QorGetFileSize(segment.GetLocalPath(), &size) &&
         size >= segment.GetSize();
}

}  // namespace

// Holds the task's spin lock for a scope.
class CDownloadSetTask::StateLock {
 public:
  // No scope in this task posts a message or calls a method that takes the lock again while it
  // holds it. Keep it so: a waiting thread spins, and a nested acquire could wait for itself.
  explicit StateLock(volatile int& word) : m_word(word) { AcquireExclusiveLock(&m_word); }
  ~StateLock() { ReleaseExclusiveLock(&m_word); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  volatile int& m_word;
};

// The counters of one walk over the segments.
struct CDownloadSetTask::Walk {
  unsigned int j = 0;      // segment index
  unsigned int count = 0;  // segments in the set
  unsigned int tries = 0;  // failed attempts on the current address
  std::size_t u = 0;       // address index
  // Set by Abort and Fail to end the walk before the last segment.
  bool stop = false;
};

HRESULT CDownloadSetTask::Init(int id, CDownloadSet* set, IDownloadCallback* callback,
                               int progressInterval, CStringW wrapId, unsigned int downloadId,
                               int option, bool multiSegment, int curlDebugLevel,
                               int downloaderDebugLevel) {
  m_id = id;
  m_set = set;
  // The task never calls this itself: it reports by posted messages, and GetCallback gives the
  // pointer out.
  m_callback = callback;
  m_progressInterval = progressInterval;
  m_wrapId = std::move(wrapId);
  m_downloadId = downloadId;
  m_option = option;
  m_multiSegment = multiSegment;
  m_curlDebugLevel = curlDebugLevel;
  // A negative level is raised to 0 before the cast; -1 would otherwise become 4294967295 and
  // switch on every log line.
  m_downloaderDebugLevel = static_cast<unsigned int>(std::max(downloaderDebugLevel, 0));
  m_progressData.taskId = id;
  StateLock lock(m_stateLock);
  m_state = DOWNLOAD_STATE_START;
  m_result = S_OK;
  return S_OK;
}

void CDownloadSetTask::SetTestHooks(std::shared_ptr<const DownloadTestHooks> hooks) {
  m_hooks = std::move(hooks);
  // Without hooks, or with stallSeconds at 0, the transfer keeps its own low-speed limit.
  if (m_hooks && m_hooks->stallSeconds > 0) {
    m_transfer.SetLowSpeedLimitForTesting(m_hooks->stallBytesPerSecond, m_hooks->stallSeconds);
  }
}

HRESULT CDownloadSetTask::Cancel() {
  {
    StateLock lock(m_stateLock);
    // Later steps overwrite m_result, NewSegment for instance with S_OK, so m_cancelled is the
    // lasting record of the cancel. No code in this task clears it.
    m_result = E_ABORT;
    m_cancelled = true;
  }
  // The flag must be set before this call. Start's transfer Init clears an earlier transfer cancel
  // and Start then looks at the flag; in the reverse order a cancel could fall between the two and
  // the whole segment would still be fetched.
  m_transfer.Cancel();
  return S_OK;
}

void CDownloadSetTask::PostThreadsafeMessage(std::unique_ptr<IThreadsafeMessagePayload> payload) {
  // The type is read here because the payload is moved away by the post below.
  const bool completion = payload && payload->GetMessageType() == eThreadsafeMessageTaskComplete;
  // Copied first: once the completion is queued the main thread may free
  // this task.
  const std::shared_ptr<const DownloadTestHooks> hooks = completion ? m_hooks : nullptr;
  ITask::PostThreadsafeMessage(std::move(payload));
  if (hooks && hooks->betweenTasks) hooks->betweenTasks();
}

// Execute -----------------------------------------------------------------------------

HRESULT CDownloadSetTask::Execute() {
  if (m_downloaderDebugLevel > 0) {
    LogQorErrorString(L"$TIME$ | CDownloadSetTask::Execute start segmented download");
  }
  {
    StateLock lock(m_stateLock);
    // Only the result is reset. A task cancelled while it was queued keeps m_cancelled and turns
    // to ABORTED at its first state.
    m_result = S_OK;
  }
  // Selected here, on the worker, and not when the task was queued: until
  // this task runs, an earlier task may still hold the set.
  SelectSegments();
  PostThreadsafeMessage(std::make_unique<CSegmentsSelectedMessagePayload>(this));
  if (m_downloaderDebugLevel > 0) LogSegmentTable();

  Walk walk;
  // Continues at the index NewSegment last stored in the set; a negative index starts at 0. Index
  // and count are read after SelectSegments, which changes the list they refer to.
  walk.j = static_cast<unsigned int>(std::max(m_set->GetCurrentSegmentIndex(), 0));
  walk.count = static_cast<unsigned int>(m_set->GetSegmentCount());
  // Runs until the index passes the last segment or a step sets stop. One segment can take many
  // passes: a failed transfer goes from 7 back to 6, an MD5 mismatch from 8 through 11 to 6.
  while (walk.j < walk.count && !walk.stop) {
    const int state = EnterState(walk);
    switch (state) {
      case -1:  // not part of this download
        // Address index and attempt count need no reset here: they are still 0, from the start of
        // the walk or from NewSegment.
        ++walk.j;
        break;
      case DOWNLOAD_STATE_START:
        Start(walk);
        break;
      case DOWNLOAD_STATE_DOWNLOADING:
        Download(walk);
        break;
      case DOWNLOAD_STATE_VALIDATING:
        Validate();
        break;
      case DOWNLOAD_STATE_MD5_CHECK:
        CheckMD5(walk);
        break;
      case DOWNLOAD_STATE_RETRY:
        Retry(walk);
        break;
      case DOWNLOAD_STATE_SUCCESS:
        Succeed(walk);
        break;
      case DOWNLOAD_STATE_NEWSEGMENT:
        NewSegment(walk);
        break;
      case DOWNLOAD_STATE_ABORTED:
        Abort(walk);
        break;
      // DOWNLOAD_STATE_ERROR lands here, together with a state value that has no step of its own.
      default:
        Fail(walk);
        break;
    }
  }
  // One transfer object serves all segments, so its handle is given up once, after the walk,
  // whatever the outcome.
  m_transfer.CleanUpCurlHandle();

  HRESULT result;
  {
    StateLock lock(m_stateLock);
    // A cancel is never lost, not even one that came after the last segment.
    if (m_cancelled) m_result = E_ABORT;
    result = m_result;
  }
  CStringW path;
  if (SUCCEEDED(result)) {
    path = CompletionPath();
    // Even with every segment fetched, a set without an executable entry ends as E_FAIL, because
    // the completion message would have no path to report.
    if (path.IsEmpty()) {
      if (m_downloaderDebugLevel > 0) {
        LogQorErrorString(
            L"$TIME$ | CDownloadSetTask::Execute ERROR could not locate an Executable Entry");
      }
      result = E_FAIL;
      StateLock lock(m_stateLock);
      m_result = result;
    }
  }
  // The pointer leads into the borrowed set, so it is dropped before the completion is posted.
  m_segment = nullptr;
  // From here on the set is the caller's again.
  PostThreadsafeMessage(std::make_unique<CDownloadCompleteMessagePayload>(
      this, std::make_unique<CDownloadCompleteData>(m_id, result, path.GetString())));
  return result;
}

void CDownloadSetTask::SelectSegments() {
  // The selection comes first, since the removal goes by the marks it leaves. Both run before
  // Execute reads the index and the count.
  m_set->SelectSegments(m_multiSegment);
  m_set->RemoveUnmarkedSegments();
}

void CDownloadSetTask::LogSegmentTable() {
  const wchar_t* dashes = L"--------------------------------------------";
  LogQorErrorString(L"%s", dashes);
  LogQorErrorString(L"          Download Segment Table");
  LogQorErrorString(L"%s", dashes);
  LogQorErrorString(L"Seg# \tType \tSize      \tComplete\t");
  for (int n = 0; n < m_set->GetSegmentCount(); ++n) {
    const Entry* segment = m_set->GetNthSegment(static_cast<unsigned>(n), Entry::SEGMENT_TYPE_ANY);
    LogQorErrorString(L"%03d \t%03d \t0x%08x\t0x%08x\t(%s)", n + 1, segment->GetType(),
                      segment->GetSize(), segment->GetProgress(),
                      segment->GetFileName().GetString());
    for (const CStringW& url : segment->GetURLs()) LogQorErrorString(L"%s", url.GetString());
  }
  LogQorErrorString(L"%s", dashes);
  LogQorErrorString(L"         Download Log");
  LogQorErrorString(L"%s", dashes);
}

// The state to work on for segment j: -1 for a segment this download leaves
// out, 9 without a segment, 13 once cancelled.
int CDownloadSetTask::EnterState(Walk& walk) {
  m_segment = m_set->GetNthSegment(walk.j, Entry::SEGMENT_TYPE_ANY);
  // Kept for OnDownloadProgress, which runs inside the transfer and has no access to the walk.
  m_segmentIndex = walk.j;
  int state;
  {
    StateLock lock(m_stateLock);
    if (m_segment == nullptr) m_state = DOWNLOAD_STATE_ERROR;
    state = m_state;
  }
  // Leaves before the hook and the cancel check, with m_state unchanged for the next segment. If a
  // cancelled walk meets nothing but such segments, the check at the end of Execute still turns
  // the result into E_ABORT.
  if (m_segment != nullptr && !m_segment->GetDownloadFlag()) return -1;
  // Called with the lock free, so that a hook may call Cancel, which takes the same lock. The
  // state is read again below, so a cancel made in the hook already counts for this pass.
  if (m_hooks && m_hooks->onState) m_hooks->onState(m_id, state, static_cast<int>(walk.j));
  StateLock lock(m_stateLock);
  // A cancel replaces whatever state was pending, even SUCCESS or ERROR.
  if (m_cancelled && m_state != DOWNLOAD_STATE_ABORTED) {
    m_state = DOWNLOAD_STATE_ABORTED;
    m_result = E_ABORT;
  }
  m_progressData.state = m_state;
  return m_state;
}

void CDownloadSetTask::Start(Walk& walk) {
  const unsigned int progress = m_segment->GetProgress();
  if (m_downloaderDebugLevel > 0) {
    LogQorErrorString(
        L"$TIME$ | CDownloadSetTask::Execute DOWNLOAD_STATE_START (%d of %d) retries=%u "
        L"startpos=%u, totalbytes=%u",
        static_cast<int>(walk.j + 1), static_cast<int>(walk.count), walk.tries, progress,
        m_segment->GetSize());
  }
  const std::vector<CStringW>& urls = m_segment->GetURLs();
  // An address index past the list gives an empty address, which is handled like a missing one.
  const CStringW address = walk.u < urls.size() ? urls[walk.u] : CStringW();
  // A segment without an address cannot be fetched.
  const HRESULT prepared =
      address.IsEmpty()
          ? E_FAIL
          : m_transfer.Init(address.GetString(), m_segment->GetLocalPath().GetString(), progress);
  // The base AttemptBytes subtracts from. It is set even when the preparation failed, because the
  // start message and the later end message both read it.
  m_segment->SetAttemptStart(progress);
  m_transfer.SetDebugOutputLevel(m_curlDebugLevel);
  {
    StateLock lock(m_stateLock);
    if (FAILED(prepared)) {
      // A failed preparation goes straight to ERROR: it is not retried and no other address is
      // tried.
      m_result = prepared;
      m_state = DOWNLOAD_STATE_ERROR;
    } else if (m_cancelled) {
      // The transfer's Init cleared the cancel it may have had.
      m_result = E_ABORT;
      m_state = DOWNLOAD_STATE_ABORTED;
    } else if (progress > 0 && WholeOnDisk(*m_segment)) {
      // An earlier run ended before it stored this segment's end: a range
      // past the end would only be refused, so the file goes straight to its
      // check, which sends it back for a fresh fetch when it does not match.
      // The file decides, not the progress: a failed write counts bytes that
      // never reached the disk.
      m_state = DOWNLOAD_STATE_VALIDATING;
    } else {
      m_state = DOWNLOAD_STATE_DOWNLOADING;
    }
  }
  // Posted whatever was decided above. When the attempt failed or was aborted at once, Fail or
  // Abort posts its end message on the next pass.
  PostSegmentStart(walk, address);
}

void CDownloadSetTask::Download(Walk& walk) {
  if (m_downloaderDebugLevel > 0) LogState(walk, L"DOWNLOADING", static_cast<int>(walk.j + 1));
  const std::uint32_t started = static_cast<std::uint32_t>(GetTickCount());
  const unsigned int size = m_segment->GetSize();
  // The bytes still expected are the size less what is on disk: with 400 of 1000 bytes present,
  // 600. A progress at or beyond the size gives 0 instead of wrapping around.
  const unsigned int progress = m_segment->GetProgress();
  // The transfer always reports to this task, even when nobody shows
  // progress: the segment's position is what a resume starts from.
  const HRESULT result = m_transfer.Execute(m_id, this, std::max(m_progressInterval, 1),
                                            size > progress ? size - progress : 0, true);
  if (m_downloaderDebugLevel > 0) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps around during
    // the transfer.
    const std::uint32_t elapsed = static_cast<std::uint32_t>(GetTickCount()) - started;
    // At least one second, so that a quick transfer does not divide by zero.
    const unsigned long long seconds = std::max<std::uint32_t>(elapsed / 1000, 1);
    const unsigned long long kilobytes = m_lastBytes / 1024;
    LogQorErrorString(
        L"$TIME$ | CDownloadSetTask::Execute DOWNLOAD_STATE_DOWNLOADING (%d of %d) Seconds=%llu, "
        L"KB total=%llu, KBps=%llu",
        static_cast<int>(walk.j + 1), static_cast<int>(walk.count), seconds, kilobytes,
        kilobytes / seconds);
    LogQorErrorString(
        L"$TIME$ | CDownloadSetTask::Execute DOWNLOAD_STATE_DOWNLOADING (%d of %d) Total "
        L"Progress=%u",
        static_cast<int>(walk.j + 1), static_cast<int>(walk.count), m_segment->GetProgress());
  }
  int next;
  if (SUCCEEDED(result)) {
    next = DOWNLOAD_STATE_VALIDATING;
  } else if (result == E_ABORT) {
    // An abort is not a failed attempt: it uses up no retry and does not move to the next address.
    StateLock lock(m_stateLock);
    m_result = E_ABORT;
    next = DOWNLOAD_STATE_ABORTED;
  } else {
    next = AfterFailedAttempt(walk, DOWNLOAD_STATE_START, result, false);
  }
  SetState(next);
  // Only an attempt that starts over ends here. A fetched file gets its end message from Succeed,
  // Retry or the final step, an error or abort from Fail or Abort. The code sent is the task's
  // result, which a retry leaves alone: S_OK unless a cancel has just stored E_ABORT.
  if (next == DOWNLOAD_STATE_START) {
    HRESULT code;
    {
      StateLock lock(m_stateLock);
      code = m_result;
    }
    PostSegmentEnd(walk, AttemptBytes(), static_cast<unsigned int>(code));
  }
}

int CDownloadSetTask::AfterFailedAttempt(Walk& walk, int retryState, HRESULT failure, bool md5) {
  const CStringW& path = m_segment->GetLocalPath();
  const int number = static_cast<int>(walk.j + 1);
  const int count = static_cast<int>(walk.count);
  const int failures = static_cast<int>(walk.tries + 1);
  // Failed transfers and MD5 mismatches share this count. With a limit of 3, tries goes 0, 1, 2
  // and the third failure leaves the address, so two addresses allow six attempts. A limit of 0 or
  // 1 gives each address one attempt.
  if (walk.tries + 1 < m_maxRetryCount) {
    if (md5) {
      LogQorErrorString(
          L"$TIME$ | CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_MD5_CHECK file='%s' (%d of "
          L"%d) failed %d times, retrying.",
          path.GetString(), number, count, failures);
    } else {
      LogQorErrorString(
          L"CDownloadSetTask::Execute DOWNLOAD_STATE_DOWNLOADING file='%s' (%d of %d) failed %d "
          L"times with error(0x%08X), retrying.",
          path.GetString(), number, count, failures, Hex(failure));
    }
    ++walk.tries;
    return retryState;
  }
  const std::vector<CStringW>& urls = m_segment->GetURLs();
  if (!m_noCDNSegmentFallback && walk.u + 1 < urls.size()) {
    // After a failed transfer the bytes already fetched stay, and the next address resumes the
    // same file; the MD5 check covers the joined result. After a mismatch, Retry discards the file
    // first.
    ++walk.u;
    LogQorErrorString(
        md5 ? L"CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_MD5_CHECK file='%s' (%d of %d) "
              L"switching to next URL %s"
            : L"CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_DOWNLOADING file='%s' (%d of %d) "
              L"switching to next URL %s",
        path.GetString(), number, count, urls[walk.u].GetString());
    walk.tries = 0;
    return retryState;
  }
  if (md5) {
    LogQorErrorString(
        L"$TIME$ | CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_MD5_CHECK file='%s' (%d of %d) "
        L"failed %d times, erroring out.",
        path.GetString(), number, count, failures);
  } else {
    LogQorErrorString(
        L"CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_DOWNLOADING file='%s' (%d of %d) failed "
        L"%d times with error(0x%08X), erroring out.",
        path.GetString(), number, count, failures, Hex(failure));
  }
  StateLock lock(m_stateLock);
  // One mismatch during this segment is enough to report E_INVALIDARG, even when the last attempt
  // failed in the transfer. DownloadErrorCategory turns that into 6.
  m_result = m_md5Failed ? E_INVALIDARG : failure;
  return DOWNLOAD_STATE_ERROR;
}

void CDownloadSetTask::Validate() {
  // True announces the check; Succeed and Retry post the same message with false. A cancel during
  // the pause is noticed when EnterState runs next.
  PostThreadsafeMessage(std::make_unique<CDownloadValidatingMessagePayload>(this, true));
  Sleep(kValidatingPauseMilliseconds);
  SetState(DOWNLOAD_STATE_MD5_CHECK);
}

void CDownloadSetTask::CheckMD5(Walk& walk) {
  if (m_downloaderDebugLevel > 0) LogState(walk, L"MD5_CHECK", static_cast<int>(walk.j + 1));
  HRESULT check;
  {
    StateLock lock(m_stateLock);
    // Starts from the task's result, so a cancel that has stored E_ABORT skips the hashing and
    // leads to ABORTED below. With the check skipped, an S_OK found here passes the file unread.
    check = m_result;
  }
  if (m_forceMD5Failure) {
    check = E_INVALIDARG;
  } else if (!m_skipMD5Check && check == S_OK) {
    check = m_set->CheckSegmentMD5(walk.j);
  }
  if (check == E_ABORT) {
    StateLock lock(m_stateLock);
    m_result = E_ABORT;
    m_state = DOWNLOAD_STATE_ABORTED;
    return;
  }
  // Exactly S_OK passes; another success code would count as a mismatch.
  if (check == S_OK) {
    SetState(DOWNLOAD_STATE_SUCCESS);
    return;
  }
  // Set before AfterFailedAttempt, which reads it when no attempt is left. NewSegment clears it.
  m_md5Failed = true;
  SetState(AfterFailedAttempt(walk, DOWNLOAD_STATE_RETRY, check, true));
}

void CDownloadSetTask::Retry(Walk& walk) {
  if (m_downloaderDebugLevel > 0) LogState(walk, L"RETRY", static_cast<int>(walk.j + 1));
  PostThreadsafeMessage(std::make_unique<CDownloadValidatingMessagePayload>(this, false));
  // Counted before the file goes: the attempt fetched these bytes.
  const unsigned int bytes = AttemptBytes();
  // With progress 0 the next Start asks for the file from its first byte and cannot take the
  // shortcut for a file that is already whole.
  m_segment->SetProgress(0);
  const CStringW& path = m_segment->GetLocalPath();
  // A file that is already gone counts as deleted. One that stays ends the whole download, since
  // its bad bytes would still be there for the next attempt.
  const bool deleted = CQORFile::QorDeleteFile(path) || !CQORFile::QorFileExists(path);
  if (!deleted) {
    LogQorErrorString(
        L"$TIME$ | CDownloadSetTask::Execute ERROR DOWNLOAD_STATE_RETRY (%d of %d) - Failed to "
        L"delete the file %d. Bad State, erroring out.",
        static_cast<int>(walk.j + 1), static_cast<int>(walk.count), 1);
    StateLock lock(m_stateLock);
    m_result = E_FAIL;
    m_state = DOWNLOAD_STATE_ERROR;
    return;
  }
  {
    StateLock lock(m_stateLock);
    m_result = S_OK;
    m_state = DOWNLOAD_STATE_START;
  }
  PostSegmentEnd(walk, bytes, S_OK);
}

void CDownloadSetTask::Succeed(Walk& walk) {
  if (m_downloaderDebugLevel > 0) LogState(walk, L"SUCCESS", static_cast<int>(walk.j + 1));
  PostThreadsafeMessage(std::make_unique<CDownloadValidatingMessagePayload>(this, false));
  ComputeCurrentPosition(walk.j);
  // The walk moves on only in NewSegment, one pass later, so the end message below still carries
  // this segment's number and bytes.
  SetState(DOWNLOAD_STATE_NEWSEGMENT);
  PostSegmentEnd(walk, AttemptBytes(), S_OK);
}

void CDownloadSetTask::NewSegment(Walk& walk) {
  walk.u = 0;
  m_md5Failed = false;
  ++walk.j;
  // This is where a later Execute on the same set resumes. After the last segment it equals the
  // count, which also ends the current walk.
  m_set->SetCurrentSegmentIndex(static_cast<int>(walk.j));
  walk.tries = 0;
  // The byte counts of the next segment start afresh, so its first report has to set a new
  // baseline for the throughput lines.
  if (m_downloaderDebugLevel > 1) m_throughputNoted = false;
  if (m_downloaderDebugLevel > 0) LogState(walk, L"NEWSEGMENT", static_cast<int>(walk.j + 1));
  StateLock lock(m_stateLock);
  m_result = S_OK;
  m_state = DOWNLOAD_STATE_START;
}

void CDownloadSetTask::Abort(Walk& walk) {
  if (m_downloaderDebugLevel > 0) LogState(walk, L"ABORTED", static_cast<int>(walk.j + 1));
  // Brings the set's progress bytes up to where the transfer stopped.
  ComputeCurrentPosition(walk.j);
  {
    StateLock lock(m_stateLock);
    m_result = E_ABORT;
  }
  walk.stop = true;
  PostSegmentEnd(walk, AttemptBytes(), static_cast<unsigned int>(DownloadErrorCategory(E_ABORT)));
}

void CDownloadSetTask::Fail(Walk& walk) {
  HRESULT result;
  {
    StateLock lock(m_stateLock);
    // A missing segment reaches ERROR without a failure code, and the task must not end as a
    // success.
    if (m_result == S_OK) m_result = E_FAIL;
    result = m_result;
  }
  LogQorErrorString(L"$TIME$ | CDownloadSetTask::Execute DOWNLOAD_STATE_ERROR (%d of %d) hr=0x%08X",
                    static_cast<int>(walk.j + 1), static_cast<int>(walk.count), Hex(result));
  // Without a segment there is no position to sum up, and the end message reports 0 bytes.
  if (m_segment != nullptr) ComputeCurrentPosition(walk.j);
  walk.stop = true;
  PostSegmentEnd(walk, m_segment != nullptr ? AttemptBytes() : 0,
                 static_cast<unsigned int>(DownloadErrorCategory(result)));
}

CStringW CDownloadSetTask::CompletionPath() {
  // The order matters: an entry of the first type wins over a single executable when the set has
  // both.
  for (const auto type : {Entry::SEGMENT_TYPE_EXECUTABLE, Entry::SEGMENT_TYPE_SINGLE_EXECUTABLE}) {
    if (const Entry* entry = m_set->GetNthSegment(0, type)) return entry->GetLocalPath();
  }
  return CStringW();
}

// Progress --------------------------------------------------------------------------

HRESULT CDownloadSetTask::OnDownloadProgress(int taskId, unsigned long long done,
                                             unsigned long long) {
  if (m_segment != nullptr) {
    // The value becomes the position a resume starts from, so it must include bytes that were on
    // disk before this attempt. Values above the unsigned int range are capped rather than
    // wrapped.
    m_segment->SetProgress(static_cast<unsigned int>(
        std::min<unsigned long long>(done, std::numeric_limits<unsigned int>::max())));
  }
  m_progressData.taskId = taskId;
  ComputeCurrentPosition(m_segmentIndex);
  m_lastBytes = done;
  if (m_downloaderDebugLevel > 1) {
    const std::uint32_t now = static_cast<std::uint32_t>(GetTickCount());
    // The first report only sets the baseline. Later, 6246400 more bytes after 61000 ms are logged
    // as 6100 KB and 100 KBps.
    if (!m_throughputNoted) {
      m_throughputNoted = true;
      m_throughputTime = now;
      m_throughputBytes = done;
    } else if (now - m_throughputTime > kThroughputIntervalMilliseconds) {
      // A restarted attempt can report fewer bytes than the baseline; the comparison gives 0 where
      // the unsigned difference would wrap.
      const unsigned long long kilobytes =
          done > m_throughputBytes ? (done - m_throughputBytes) / 1024 : 0;
      const unsigned long long seconds =
          std::max<std::uint32_t>((now - m_throughputTime) / 1000, 1);
      LogQorErrorString(
          L"$TIME$ | CDownloadSetTask::OnDownloadProgress KB difference=%llu, KBps=%llu", kilobytes,
          kilobytes / seconds);
      m_throughputTime = now;
      m_throughputBytes = done;
    }
  }
  return S_OK;
}

void CDownloadSetTask::ComputeCurrentPosition(unsigned int index) {
  std::uint64_t bytes = 0;
  // The index is included, and the sum stops early at the end of the list. With progress 100, 100
  // and 40, index 2 gives 240. Summing anew each time lets a segment that Retry set back to 0
  // count correctly.
  for (unsigned int n = 0; n <= index; ++n) {
    const Entry* segment = m_set->GetNthSegment(n, Entry::SEGMENT_TYPE_ANY);
    if (segment == nullptr) break;
    bytes += segment->GetProgress();
  }
  m_set->SetProgressBytes(bytes);
  UpdateProgressData();
}

void CDownloadSetTask::UpdateProgressData() {
  m_progressData.bytesDone = m_set->GetProgressBytes();
  m_progressData.bytesTotal = m_set->GetTotalSize();
}

// Helpers ---------------------------------------------------------------------------

void CDownloadSetTask::SetState(int state) {
  // Stores the state without looking for a cancel; EnterState does that before the next step runs.
  StateLock lock(m_stateLock);
  m_state = state;
  m_progressData.state = state;
}

unsigned int CDownloadSetTask::AttemptBytes() const {
  // Needs a current segment. An attempt resumed at 400 that reached 1000 gives 600; a file found
  // whole by Start gives 0, as nothing was fetched.
  const unsigned int progress = m_segment->GetProgress();
  const unsigned int start = m_segment->GetAttemptStart();
  return progress > start ? progress - start : 0;
}

void CDownloadSetTask::PostSegmentStart(const Walk& walk, const CStringW& address) {
  PostThreadsafeMessage(std::make_unique<CSegmentStartMessagePayload>(
      this, std::make_unique<CSegmentStartData>(m_wrapId, m_downloadId, walk.j + 1, address,
                                                m_segment->GetAttemptStart(), m_segment->GetSize(),
                                                static_cast<unsigned int>(m_option))));
}

void CDownloadSetTask::PostSegmentEnd(const Walk& walk, unsigned int bytes, unsigned int code) {
  // Segment numbers in the messages count from 1. The code is a result from Download, Retry and
  // Succeed, but an error category from Abort and Fail.
  PostThreadsafeMessage(std::make_unique<CSegmentEndMessagePayload>(
      this, std::make_unique<CSegmentEndData>(m_wrapId, m_downloadId, walk.j + 1, bytes, code,
                                              static_cast<unsigned int>(m_option))));
}

void CDownloadSetTask::LogState(const Walk& walk, const wchar_t* name, int segmentNumber) {
  LogQorErrorString(L"$TIME$ | CDownloadSetTask::Execute DOWNLOAD_STATE_%s (%d of %d)", name,
                    segmentNumber, static_cast<int>(walk.count));
}

// Error categories --------------------------------------------------------------------

int DownloadErrorCategory(HRESULT result) {
  static constexpr struct {
    HRESULT result;
    int category;
  } kCategories[] = {
      {E_DOWNLOAD_INTERRUPTED, 2},
      {E_DOWNLOAD_WRITE_FAILED, 4},
      {E_DOWNLOAD_CREATE_FAILED, 5},
      {E_ABORT, 1},
      {E_INVALIDARG, 6},
  };
  // Every success code maps to 0, not just S_OK.
  if (SUCCEEDED(result)) return 0;
  for (const auto& entry : kCategories) {
    if (entry.result == result) return entry.category;
  }
  // Results outside the table end here, such as the E_FAIL of a missing address or of a file that
  // could not be deleted.
  return 3;
}

}  // namespace qor
