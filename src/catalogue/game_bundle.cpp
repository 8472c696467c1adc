/*
 * Reads, searches and edits application bundle folders: their Info.plist, the strings table of a
 * nested resource bundle, wrapper.ini and the file modes. The readers first require the bundle to
 * be a real folder, not a link, and give an empty result when a part is missing or malformed. A
 * strings table is decoded to UTF-8 by StringsTableText and then split by StringsTableReader into
 * key, "=", value and ";". FillBundleStringsPlaceholders shares the decoding step, replaces the
 * placeholder texts and writes the table back as UTF-16.
 */
#include "catalogue/game_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/utf_convert.h"
#include "platform/unique_fd.h"
#include "storage/plist_file.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A strings table is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxStringsTableSize = 1 << 20;

// The bytes of a regular file that is no link; nothing otherwise. Opened
// without blocking, so a pipe put in a bundle's place cannot stall the caller.
std::optional<std::string> ReadSmallFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  // The checks run on the opened descriptor, so they describe the very file that is read, even if
  // the path changes meanwhile.
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxStringsTableSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(fd.Get(), bytes.data() + total, bytes.size() - total);
    // A file that shrank since fstat is refused here, as the rest of the buffer would be NUL
    // bytes.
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
    // An odd last byte is dropped. In little-endian order the bytes 41 00 give 0x0041; in the
    // other order 00 41 does.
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
  // Keeps only a view, so the text must outlive the reader.
  explicit StringsTableReader(std::string_view text) : m_text(text) {}

  // The next key or value: a quoted text (with its escapes resolved) or a
  // bare word. Nothing at the end or on malformed text.
  std::optional<std::string> NextToken() {
    SkipBlanks();
    if (AtEnd()) return std::nullopt;
    if (m_text[m_pos] == '"') return QuotedText();
    std::string word;
    while (!AtEnd() && IsWordCharacter(m_text[m_pos])) word += m_text[m_pos++];
    // Punctuation where a token is due gives nothing and is not consumed, and the caller then
    // stops.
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
    // Goes round until neither a blank nor a comment comes next, as the two may alternate. A block
    // comment without its end takes the rest of the text.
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
      // The character after a backslash is taken here, so an escaped quote does not end the value.
      // The letters n, t and r become control characters; another character stands for itself.
      if (c == '\\' && m_pos + 1 < m_text.size()) {
        c = m_text[++m_pos];
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
        if (c == 'r') c = '\r';
      }
      value += c;
    }
    return std::nullopt;  // no closing quote
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

constexpr char kResourceBundle[] = "Contents/Resources/MonitorResources.bundle";

// One plain path component: not empty, not "." or "..", no "/" and no NUL.
bool IsPlainComponent(std::string_view name) {
  // The length 2 is given because a conversion from the bare literal would stop at the NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsRealFolder(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is refused; a path that cannot be
  // examined is no folder either.
  return fs::is_directory(fs::symlink_status(path, error));
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that contains the searched text
  // is not replaced again. An empty `from` would match for ever and must not be passed.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> FindStringsTableValue(std::string_view bytes, std::string_view key) {
  const std::optional<std::string> text = StringsTableText(bytes);
  if (!text) return std::nullopt;
  StringsTableReader reader(*text);
  for (;;) {
    std::optional<std::string> name = reader.NextToken();
    // Pairs before the wanted key must be well formed: malformed text ends the search just as the
    // end of the table does. The first pair with the key wins, and what follows it is not read.
    if (!name || !reader.Take('=')) return std::nullopt;
    std::optional<std::string> value = reader.NextToken();
    if (!value || !reader.Take(';')) return std::nullopt;
    if (*name == key) return value;
  }
}

std::optional<CStringW> ReadBundleWrapId(const fs::path& bundle) {
  const std::optional<std::string> bytes = ReadBundleStringsTable(bundle);
  if (!bytes) return std::nullopt;
  const std::optional<std::string> wrapId = FindStringsTableValue(*bytes, "wrapid");
  if (!wrapId) return std::nullopt;
  return CStringW(wrapId->c_str());
}

fs::path BundleStringsTablePath(const fs::path& bundle) {
  return bundle / "Contents/Resources/MonitorResources.bundle/Contents/Resources" /
         "Localizable.strings";
}

std::optional<std::string> ReadBundleStringsTable(const fs::path& bundle) {
  if (!IsRealFolder(bundle)) return std::nullopt;
  return ReadSmallFile(BundleStringsTablePath(bundle));
}

std::optional<std::string> ReadBundleIdentifier(const fs::path& bundle) {
  if (!IsRealFolder(bundle)) return std::nullopt;
  // The first spelling that reads as a dictionary decides: if it has no text identifier, the other
  // is not tried.
  for (const char* name : {"Contents/Info.plist", "Contents/info.plist"}) {
    const PlistReadResult read = ReadPlistFile(bundle / name);
    if (read.status != PlistReadStatus::kDictionary) continue;
    const PersistentValue* value = read.dictionary->Find("CFBundleIdentifier");
    if (value != nullptr && value->AsText() != nullptr) return *value->AsText();
    return std::nullopt;
  }
  return std::nullopt;
}

PersistentDictionaryPtr ReadBundleInfoPlist(const fs::path& bundle) {
  if (!IsRealFolder(bundle)) return nullptr;
  for (const char* name : {"Contents/Info.plist", "Contents/info.plist"}) {
    PlistReadResult read = ReadPlistFile(bundle / name);
    // The explicit move is needed, since return does not move a member of a local on its own.
    if (read.status == PlistReadStatus::kDictionary) return std::move(read.dictionary);
  }
  return nullptr;
}

std::optional<fs::path> BundleExecutablePath(const fs::path& bundle) {
  const PersistentDictionaryPtr plist = ReadBundleInfoPlist(bundle);
  const PersistentValue* value = plist ? plist->Find("CFBundleExecutable") : nullptr;
  // Requiring one plain component keeps the name from leading out of Contents/MacOS. Whether the
  // executable exists is not checked.
  if (value == nullptr || value->AsText() == nullptr || !IsPlainComponent(*value->AsText())) {
    return std::nullopt;
  }
  return bundle / "Contents/MacOS" / *value->AsText();
}

bool HasResourceBundle(const fs::path& bundle) {
  return IsRealFolder(bundle) && IsRealFolder(bundle / kResourceBundle);
}

std::optional<fs::path> BundleResourcePath(const fs::path& bundle, std::string_view name,
                                           std::string_view type) {
  if (!HasResourceBundle(bundle) || !IsPlainComponent(name) || !IsPlainComponent(type)) {
    return std::nullopt;
  }
  // The name "logo" and the type "png" give "logo.png" in the folder of the strings table.
  fs::path path =
      BundleStringsTablePath(bundle).parent_path() / (std::string(name) + "." + std::string(type));
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  return path;
}

fs::path BundleWrapperIniPath(const fs::path& bundle) {
  return bundle / "Contents/Resources/wrapper.ini";
}

bool SetBundleModes(const fs::path& bundle) {
  // The bundle's own mode comes first, since the walk below has to be able to list it. A failed
  // entry makes the result false but the walk goes on, while an error of the iterator ends it.
  if (!IsRealFolder(bundle) || ::chmod(bundle.c_str(), 0755) != 0) return false;
  bool ok = true;
  std::error_code error;
  for (fs::recursive_directory_iterator it(bundle, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      ok = false;
      continue;
    }
    if (S_ISLNK(info.st_mode)) continue;
    const bool runnable = S_ISDIR(info.st_mode) || (info.st_mode & 0111) != 0;
    const bool plist = path == bundle / "Contents/Info.plist";
    // A file with mode 0700 has an execute bit and gets 0755, one with 0600 gets 0644; Info.plist
    // gets 0644 in either case. A folder gets its mode before the iterator steps into it.
    const mode_t mode = runnable && !plist ? 0755 : 0644;
    // The entry was just examined as no link; opening it without following
    // one keeps a link put in its place meanwhile from passing the mode on.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fchmod(fd.Get(), mode) != 0) ok = false;
  }
  return ok && !error;
}

bool WriteBundleInfoPlist(const fs::path& bundle, const PersistentDictionary& plist) {
  const fs::path path = bundle / "Contents/Info.plist";
  if (!IsRealFolder(bundle / "Contents") || !WritePlistFile(path, plist)) return false;
  // Replaces whatever mode the write left. A false result from here on means that the plist was
  // written but its mode was not set.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd && ::fchmod(fd.Get(), 0644) == 0;
}

std::optional<fs::path> FindBundleWithIdentifier(const std::vector<fs::path>& folders,
                                                 std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> bundles;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".app" && IsRealFolder(it->path())) {
        bundles.push_back(it->path());
      }
    }
    // Directory order is unspecified; sorting makes the choice repeatable when two bundles of a
    // folder share an identifier. Earlier folders win over later ones.
    std::sort(bundles.begin(), bundles.end());
    for (const fs::path& bundle : bundles) {
      const std::optional<std::string> id = ReadBundleIdentifier(bundle);
      if (id && *id == identifier) return bundle;
    }
  }
  return std::nullopt;
}

WrapperIniTitle ReadWrapperIniTitle(const fs::path& bundle) {
  WrapperIniTitle result;
  if (!IsRealFolder(bundle)) return result;
  const std::optional<std::string> bytes = ReadSmallFile(BundleWrapperIniPath(bundle));
  if (!bytes) return result;
  result.opened = true;
  // Reads of at most 254 bytes, each ending after a line end.
  constexpr std::size_t kMaxRead = 254;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    std::size_t length = std::min(rest.size(), kMaxRead);
    const std::size_t lineEnd = rest.substr(0, length).find('\n');
    if (lineEnd != std::string_view::npos) length = lineEnd + 1;
    const std::string_view read = rest.substr(0, length);
    rest.remove_prefix(length);
    // The first read containing "title" anywhere ends the search, with or without "=". The value
    // runs to the end of the read, so a line "title=Chess" keeps its line end.
    if (read.find("title") == std::string_view::npos) continue;
    const std::size_t equals = read.find('=');
    if (equals != std::string_view::npos) result.title = std::string(read.substr(equals + 1));
    return result;
  }
  return result;
}

// The reverse of what QuotedText resolves: a"b becomes a\"b and is read back as a"b. A tab needs
// no escape, since the reader takes it as it is.
std::string EscapeStringsTableValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool FillBundleStringsPlaceholders(const fs::path& bundle, std::string_view extData,
                                   std::uint32_t downloadId) {
  const std::optional<std::string> bytes = ReadBundleStringsTable(bundle);
  if (!bytes) return false;
  std::optional<std::string> text = StringsTableText(*bytes);
  if (!text) return false;
  // Escaped because the text lands inside a quoted value, which a bare quote would end early.
  ReplaceAll(*text, "_extData", EscapeStringsTableValue(extData));
  ReplaceAll(*text, "_downloadId", std::to_string(downloadId));
  std::u16string units;
  // Text that cannot be converted fails here, before the file is touched.
  if (!utf::AppendUtf8(*text, units)) return false;
  // The decoding dropped any mark, so a new one is written, and the output is little-endian UTF-16
  // whatever was read: 0x0041 goes out as 41 00.
  std::string out = "\xFF\xFE";
  for (const char16_t unit : units) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return WriteFileAtomically(BundleStringsTablePath(bundle), out);
}

}  // namespace qor
