// What the download tasks share with their manager: the progress record the
// progress timer reads, the priorities of single-file downloads, the error
// categories of download results, and the hooks tests use to step into a
// running task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/result_codes.h"

namespace qor {

// Where a single-file download stands in the queue; set downloads have
// priority 0. Larger runs earlier.
enum DownloadTaskPriority : int {
  DOWNLOAD_PRIORITY_PAGE_RESOURCES = -10,
  DOWNLOAD_PRIORITY_NORMAL = 0,
  DOWNLOAD_PRIORITY_SELF_UPDATE = 100,
};

// The progress of a running download: written by the worker, read by the
// main thread's progress timer. Each field is read and written whole; the
// reader needs a recent report, not one consistent snapshot.
class CDownloadProgressData {
 public:
  std::atomic<int> taskId{0};
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  std::atomic<int> state{0};
};

// The number by which a failed download's result is reported: 1 aborted,
// 2 timed out, 4 transfer library error, 5 file error, 6 MD5 mismatch on
// every address, 3 any other failure; 0 for success.
int DownloadErrorCategory(HRESULT result);

// Test hooks of the download tasks; the product leaves them empty. A task
// takes the hooks its manager holds when the task is made.
struct DownloadTestHooks {
  // Worker thread: a set task enters `state` with segment index `segment`,
  // before it looks at a cancel.
  std::function<void(int taskId, int state, int segment)> onState;
  // Worker thread: a task has posted its completion, so no task runs, and
  // the next queued one has not started yet.
  std::function<void()> betweenTasks;
  // Above 0: a transfer slower than stallBytesPerSecond for stallSeconds is
  // given up as stalled (the product's rule otherwise).
  long stallBytesPerSecond = 0;
  long stallSeconds = 0;
};

}  // namespace qor
