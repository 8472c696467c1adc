// One URL fetched into one local file over HTTP(S), synchronously.
//
// A CDownload is armed by Init with a URL, a destination path and a resume
// offset, and run by Execute on the calling thread (a worker thread: the call
// blocks for the whole transfer). A non-zero offset resumes the file that is
// already on disk from its current size with a byte-range request. Progress
// and the final result reach an IDownloadCallback on the transfer's thread.
// Cancel and SetTimedout may be called from any other thread while the
// transfer runs; it stops at its next progress callback, within about 100 ms
// (net/curl_performer.h), and so it does once the program stops every
// transfer (net/transfer_stop.h).
//
// Failures come back as result codes (ResultOfCurlCode and CheckHttpStatus in
// download.cpp). E_FAIL removes the destination file, so the next attempt
// starts from byte 0; the other failures keep a non-empty partial file for a
// later resume. A resumed transfer that the server answers with the whole file
// (status 200) starts the file again from byte 0.
//
// A caller that downloads many pieces of one game passes keep-handle true to
// every Execute, so one libcurl handle with its open connections and its DNS
// cache serves them all, and calls CleanUpCurlHandle when it is done (the
// destructor also releases a kept handle).
//
// Only http and https are allowed, also as redirect targets, and at most
// kMaxRedirects redirects are followed. Server certificates and host names are
// always verified.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "net/curl_performer.h"
#include "net/download_timeout_timer.h"

namespace qor {

// The transfer failed or stalled (network error, cut connection, low speed,
// watchdog); the partial file is kept and the download may be resumed.
inline constexpr HRESULT E_DOWNLOAD_INTERRUPTED = static_cast<HRESULT>(0x8000000Bu);
// The destination file cannot be written.
inline constexpr HRESULT E_DOWNLOAD_WRITE_FAILED = static_cast<HRESULT>(0x8000000Cu);
// The destination file cannot be created.
inline constexpr HRESULT E_DOWNLOAD_CREATE_FAILED = static_cast<HRESULT>(0x8000000Du);

// A transfer slower than this many bytes per second for kLowSpeedTime seconds
// is given up as stalled.
inline constexpr long kLowSpeedLimit = 100;
inline constexpr long kLowSpeedTime = 60;
// Redirects followed by one transfer before it fails.
inline constexpr long kMaxRedirects = 10;

class CDownload;
class CWebServiceRequest;

// What a transfer reports to its owner. Called on the transfer's thread;
// implementations forward to the main thread themselves. Not owned by the
// transfer, and never deleted through this interface.
class IDownloadCallback {
 public:
  // Bytes done and expected, both counted from the start of the file.
  // E_ABORT asks the transfer to stop.
  virtual HRESULT OnDownloadProgress(int taskId, unsigned long long received,
                                     unsigned long long total) = 0;
  // The transfer's final result and its destination path; the answer is not
  // used.
  virtual HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) = 0;
  // Called by the download task manager when the task starts; a CDownload
  // never calls it.
  virtual HRESULT OnTaskStart() = 0;

 protected:
  ~IDownloadCallback() = default;
};

// The record libcurl hands to the progress callback. Used by one transfer on
// its thread. Also used by the XML-RPC request, which sets `request` instead
// of `download`.
class CProgressData {
 public:
  CProgressData() = default;
  CProgressData(const CProgressData&) = delete;
  CProgressData& operator=(const CProgressData&) = delete;

  int taskId = 0;
  IDownloadCallback* callback = nullptr;  // not owned, may be null
  CDownload* download = nullptr;
  CWebServiceRequest* request = nullptr;
  int reportProgress = 0;  // non-zero: report progress to the callback
  std::uint32_t lastReceived = 0;
  std::uint32_t lastTotal = 0;
  // Added to libcurl's counts before they reach the callback, so the callback
  // sees positions in the whole file.
  std::uint32_t resumeOffset = 0;
  std::unique_ptr<IDownloadTimeoutTimer> watchdog;  // may be null
};

// The record libcurl hands to the write callback: where the next chunk goes.
class CWriteData {
 public:
  CWriteData() = default;
  ~CWriteData();
  CWriteData(const CWriteData&) = delete;
  CWriteData& operator=(const CWriteData&) = delete;

  struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };

  CStringA path;
  std::string response;  // the reply text of an XML-RPC request
  std::uint32_t writeOffset = 0;
  std::unique_ptr<FILE, FileCloser> file;  // may be null
};

class CDownload {
 public:
  CDownload();
  virtual ~CDownload();
  CDownload(const CDownload&) = delete;
  CDownload& operator=(const CDownload&) = delete;

  // Arms the download for one transfer and clears the cancel and timed-out
  // flags, the debug level and the last total. E_INVALIDARG for a null URL or
  // path.
  HRESULT Init(const wchar_t* url, const wchar_t* path, unsigned resumeOffset);
  // Above 0, libcurl runs verbose and its trace is logged. Init clears it.
  void SetDebugOutputLevel(int level);

  // Runs the transfer to its end and returns its result code. The fourth
  // argument is not used.
  HRESULT Execute(int taskId, IDownloadCallback* callback, int reportProgress, unsigned,
                  bool keepHandle);

  // Stop the running transfer at its next progress callback: Cancel gives
  // E_ABORT, SetTimedout(true) E_DOWNLOAD_INTERRUPTED. Any thread. A flag set
  // after Init and before Execute is kept, so that transfer stops at once.
  void Cancel();
  void SetTimedout(bool timedOut);
  bool GetCancelFlag() const;
  bool GetTimedoutFlag() const;

  // Resets the kept handle (or creates one) and sets up both records and the
  // transfer options; null when no handle can be created.
  CURL* GetCurlHandle(int taskId, IDownloadCallback* callback, int reportProgress);
  // Releases the records (closing the file), the URL text and the handle.
  HRESULT CleanUpCurlHandle();

  // Tests shorten the stall rule; the product keeps kLowSpeedLimit for
  // kLowSpeedTime.
  void SetLowSpeedLimitForTesting(long bytesPerSecond, long seconds);

  // libcurl callbacks.
  static size_t OnWrite(char* data, size_t size, size_t count, void* writeRecord);
  static int OnProgress(void* progressRecord, curl_off_t dltotal, curl_off_t dlnow,
                        curl_off_t ultotal, curl_off_t ulnow);
  static int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* userData);

 private:
  struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };

  HRESULT ExecuteCurl(int taskId, IDownloadCallback* callback, int reportProgress, unsigned,
                      bool keepHandle);
  // Steps of ExecuteCurl.
  HRESULT PrepareFile(int taskId, IDownloadCallback* callback);
  CURLcode Transfer();
  bool RestartFromZero();
  HRESULT ResultOfCurlCode(CURLcode code);
  HRESULT CheckHttpStatus(HRESULT result);
  void RemoveFailedFile(int taskId, IDownloadCallback* callback, HRESULT result);
  void SetOptions(CURL* handle);

  static size_t OnHeader(char* data, size_t size, size_t count, void* download);

  char m_errorText[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CProgressData> m_progressData;
  std::string m_urlText;
  std::unique_ptr<CWriteData> m_writeData;
  // Declared before the handle it runs, so it outlives it.
  CCurlPerformer m_performer;
  std::unique_ptr<CURL, CurlCleanup> m_handle;
  CStringW m_url;
  CStringW m_path;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_timedOut{false};
  int m_debugLevel = 0;
  std::uint32_t m_resumeOffset = 0;
  std::uint32_t m_lastTotal = 0;

  // Set by the header callback when a resumed transfer is answered with the
  // whole file (status 200): the transfer then starts the file again.
  bool m_serverIgnoredRange = false;
  long m_lowSpeedLimit = kLowSpeedLimit;
  long m_lowSpeedTime = kLowSpeedTime;
};

}  // namespace qor
