#include "delivery/game_bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/utf_convert.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A strings table is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxStringsTableSize = 1 << 20;

bool IsIgnoredArchiveName(const std::string& name) {
  return name == "__MACOSX" || name == ".DS_Store";
}

// The bytes of a regular file that is no link; nothing otherwise. Opened
// without blocking, so a pipe put in a bundle's place cannot stall the caller.
std::optional<std::string> ReadSmallFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxStringsTableSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(fd.Get(), bytes.data() + total, bytes.size() - total);
    if (count <= 0) return std::nullopt;
    total += static_cast<std::size_t>(count);
  }
  return bytes;
}

// The table's text as UTF-8: UTF-16 after its byte-order mark, else UTF-8
// (with or without its mark).
std::optional<std::string> StringsTableText(std::string_view bytes) {
  const auto starts = [&bytes](std::string_view mark) { return bytes.substr(0, 2) == mark; };
  const bool little = starts("\xFF\xFE");
  if (little || starts("\xFE\xFF")) {
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(bytes[i]);
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(
          static_cast<char16_t>(little ? (second << 8 | first) : (first << 8 | second)));
    }
    return utf::ToUtf8(units);
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::u16string check;
  if (!utf::AppendUtf8(bytes, check)) return std::nullopt;
  return std::string(bytes);
}

// Reads the tokens of a strings table one by one.
class StringsTableReader {
 public:
  explicit StringsTableReader(std::string_view text) : m_text(text) {}

  // The next key or value: a quoted text (with its escapes resolved) or a
  // bare word. Nothing at the end or on malformed text.
  std::optional<std::string> NextToken() {
    SkipBlanks();
    if (AtEnd()) return std::nullopt;
    if (m_text[m_pos] == '"') return QuotedText();
    std::string word;
    while (!AtEnd() && IsWordCharacter(m_text[m_pos])) word += m_text[m_pos++];
    if (word.empty()) return std::nullopt;
    return word;
  }
  // Takes the punctuation character when it comes next.
  bool Take(char punctuation) {
    SkipBlanks();
    if (AtEnd() || m_text[m_pos] != punctuation) return false;
    ++m_pos;
    return true;
  }

 private:
  bool AtEnd() const { return m_pos >= m_text.size(); }
  static bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  }
  void SkipBlanks() {
    for (;;) {
      while (!AtEnd() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
      if (m_text.substr(m_pos, 2) == "//") {
        const std::size_t end = m_text.find('\n', m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end;
      } else if (m_text.substr(m_pos, 2) == "/*") {
        const std::size_t end = m_text.find("*/", m_pos + 2);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 2;
      } else {
        return;
      }
    }
  }
  std::optional<std::string> QuotedText() {
    std::string value;
    for (++m_pos; !AtEnd(); ++m_pos) {
      char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return value;
      }
      if (c == '\\' && m_pos + 1 < m_text.size()) {
        c = m_text[++m_pos];
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
      }
      value += c;
    }
    return std::nullopt;  // no closing quote
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

std::optional<ArchiveTopLevel> ExamineArchiveTopLevel(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) return std::nullopt;
  std::sort(names.begin(), names.end());  // byte order
  ArchiveTopLevel top;
  for (const std::string& name : names) {
    if (fs::path(name).extension() == ".app") {
      top.bundleName = name;
      break;
    }
    if (!IsIgnoredArchiveName(name)) top.unexpected.push_back(name);
  }
  return top;
}

bool SetInstalledGameModes(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) return false;
    fs::perms mode;
    if (fs::is_directory(status)) {
      mode = static_cast<fs::perms>(0755);
    } else if (fs::is_regular_file(status)) {
      const bool executable =
          (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                   fs::perms::others_exec)) != fs::perms::none;
      mode = static_cast<fs::perms>(executable ? 0755 : 0644);
    } else {
      continue;  // links (never followed) and anything else keep their modes
    }
    fs::permissions(it->path(), mode, fs::perm_options::replace, error);
    if (error) return false;
  }
  return !error;
}

std::optional<std::string> FindStringsTableValue(std::string_view bytes, std::string_view key) {
  const std::optional<std::string> text = StringsTableText(bytes);
  if (!text) return std::nullopt;
  StringsTableReader reader(*text);
  for (;;) {
    std::optional<std::string> name = reader.NextToken();
    if (!name || !reader.Take('=')) return std::nullopt;
    std::optional<std::string> value = reader.NextToken();
    if (!value || !reader.Take(';')) return std::nullopt;
    if (*name == key) return value;
  }
}

std::optional<CStringW> ReadBundleWrapId(const fs::path& bundle) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(bundle, error))) return std::nullopt;
  const fs::path table = bundle / "Contents/Resources/MonitorResources.bundle/Contents/Resources" /
                         "Localizable.strings";
  const std::optional<std::string> bytes = ReadSmallFile(table);
  if (!bytes) return std::nullopt;
  const std::optional<std::string> wrapId = FindStringsTableValue(*bytes, "wrapid");
  if (!wrapId) return std::nullopt;
  return CStringW(wrapId->c_str());
}

bool TrashOrDelete(const fs::path& item) {
  if (CQORFile::QorTrashFile(CStringW(item.c_str()))) return true;
  std::error_code error;
  fs::remove_all(item, error);  // removes a link itself, never what it points at
  struct stat info {};
  return ::lstat(item.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace qor
