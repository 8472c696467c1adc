// The stall watchdog of a download: a one-shot timer that marks the download
// as timed out when the transfer makes no progress for a whole interval.
//
// The transfer's progress callback calls Reset whenever bytes arrive, which
// moves the deadline to now plus the interval. When the deadline passes, the
// timer fires on the main thread's run loop and calls SetTimedout(true) on the
// download; the transfer then stops at its next progress callback. The timer
// fires at most once.
//
// The progress record owns the watchdog and the download deletes it when the
// transfer ends. Construction, Reset and destruction may happen on any thread;
// the download must outlive its watchdog.
#pragma once

#include <memory>

namespace qor {

class CDownload;

class IDownloadTimeoutTimer {
 public:
  IDownloadTimeoutTimer(unsigned intervalSeconds, CDownload* download)
      : m_interval(intervalSeconds), m_download(download) {}
  virtual ~IDownloadTimeoutTimer() = default;
  IDownloadTimeoutTimer(const IDownloadTimeoutTimer&) = delete;
  IDownloadTimeoutTimer& operator=(const IDownloadTimeoutTimer&) = delete;

  // Moves the deadline to now plus the interval.
  virtual void Reset() = 0;

 protected:
  unsigned m_interval;
  CDownload* m_download;
};

// The watchdog as a timeout source on the main run loop (the GLib default
// main context). The deadline starts at construction.
class CDownloadTimeoutTimer : public IDownloadTimeoutTimer {
 public:
  CDownloadTimeoutTimer(unsigned intervalSeconds, CDownload* download);
  ~CDownloadTimeoutTimer() override;

  void Reset() override;

 private:
  struct Source;
  struct SourceRelease {
    void operator()(Source* source) const;
  };

  std::unique_ptr<Source, SourceRelease> m_source;
};

}  // namespace qor
