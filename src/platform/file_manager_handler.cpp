/*
 * Turns the callbacks of a file operation into log lines tagged with the handler's name, and
 * answers an error with the choice fixed at construction.
 */
#include "platform/file_manager_handler.h"

#include <utility>

#include "platform/system_log.h"

namespace {

// The fallback stands in for a missing key; an entry that is present but empty is returned empty.
std::string Entry(const QorFileManagerHandler::ErrorInfo& error, std::string_view key,
                  const char* fallback) {
  const auto it = error.find(key);
  return it != error.end() ? it->second : fallback;
}

}  // namespace

QorFileManagerHandler::QorFileManagerHandler(std::string name, bool proceedAfterError)
    : m_name(std::move(name)), m_proceedAfterError(proceedAfterError) {}

void QorFileManagerHandler::WillProcessPath(std::string_view path) const {
  // A string_view need not end in a null, so its length is passed along.
  _DebugLog("QorFileManagerHandler(%s):  willProcessPath %.*s", m_name.c_str(),
            static_cast<int>(path.size()), path.data());
}

bool QorFileManagerHandler::ShouldProceedAfterError(const ErrorInfo& error) const {
  _ErrorLog("QorFileManagerHandler(%s):  Error encountered:  %s.  Path=%s.  ToPath=%s.",
            m_name.c_str(), Entry(error, "Error", "").c_str(), Entry(error, "Path", "").c_str(),
            Entry(error, "ToPath", "(none)").c_str());
  return m_proceedAfterError;
}
