// Logs the progress and errors of a file copy or move done by the platform's
// file operations, and tells them whether to go on after an error.
//
// One handler is made per operation, named after it so the log lines show
// which copy or move they belong to. It keeps no other state.
#pragma once

#include <map>
#include <string>
#include <string_view>

class QorFileManagerHandler {
 public:
  // The description of one failed step: entries "Path", "Error" and, for a copy
  // or move, "ToPath".
  using ErrorInfo = std::map<std::string, std::string, std::less<>>;

  QorFileManagerHandler(std::string name, bool proceedAfterError);

  // Writes "QorFileManagerHandler(<name>):  willProcessPath <path>" to the debug log.
  void WillProcessPath(std::string_view path) const;

  // Logs the error with its paths ("(none)" when it has no destination) and
  // answers whether the operation goes on.
  bool ShouldProceedAfterError(const ErrorInfo& error) const;

  const std::string& name() const { return m_name; }
  bool proceedAfterError() const { return m_proceedAfterError; }

 private:
  std::string m_name;
  bool m_proceedAfterError;
};
