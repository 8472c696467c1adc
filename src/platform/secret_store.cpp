#include "platform/secret_store.h"

#include <errno.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/make_directories.h"
#include "platform/secret_store_test_hooks.h"
#include "platform/set_aside.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "version.h"

namespace qor::platform {
namespace fs = std::filesystem;
namespace {

using SecretMap = std::map<std::string, std::string, std::less<>>;

bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alphanumeric =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

// ---- the file ----------------------------------------------------------------------
//
// One line per secret, "<name>=<value in hexadecimal>", so a value of any
// bytes fits on its line.

fs::path SecretFile() {
  return ConfigHome() / "quaxel" / (std::string(build::kBundleId) + ".secrets");
}

std::mutex g_fileMutex;

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The secrets of the text. Lines that do not read as a secret are skipped;
// `whole` tells whether there were none.
SecretMap ParseSecrets(std::string_view text, bool& whole) {
  SecretMap secrets;
  whole = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    std::optional<std::string> value;
    if (equals != std::string_view::npos && IsPlainName(line.substr(0, equals))) {
      value = FromHex(line.substr(equals + 1));
    }
    if (value) {
      secrets[std::string(line.substr(0, equals))] = std::move(*value);
    } else if (!line.empty()) {
      whole = false;
    }
  }
  return secrets;
}

bool SaveSecretFile(const SecretMap& secrets);

// Keeps a file the store cannot use beside its place (set_aside.h); true
// when it was moved. Only the file's name is logged, never what it holds.
bool MoveDamagedSecretFile(const fs::path& path, const char* problem) {
  const fs::path aside = MoveFileAside(path);
  if (aside.empty()) {
    _ErrorLog("The damaged secrets file %s (%s) could not be moved aside", path.c_str(), problem);
    return false;
  }
  _ErrorLog("The damaged secrets file %s (%s) was moved aside to %s", path.c_str(), problem,
            aside.c_str());
  return true;
}

// The secrets in the file: none when it is missing, or when a symbolic link
// stands in its place (a write then replaces it). A file the store cannot
// use (a folder or another kind of file in its place, one it may not read,
// lines that are no secret) is moved aside, and the secrets it still held
// are written to a new file. Nothing when the file can be neither read nor
// moved.
std::optional<SecretMap> LoadSecretFile() {
  const fs::path path = SecretFile();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return SecretMap();
    // Only the file's own rights make it damaged: running out of descriptors
    // or memory says nothing about it.
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    if (!MoveDamagedSecretFile(path, "not a readable file")) return std::nullopt;
    return SecretMap();
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    if (!MoveDamagedSecretFile(path, "not a file")) return std::nullopt;
    return SecretMap();
  }
  std::string text;
  if (!ReadAll(fd.Get(), text)) return std::nullopt;
  bool whole = true;
  SecretMap secrets = ParseSecrets(text, whole);
  if (!whole && MoveDamagedSecretFile(path, "lines that are no secret")) {
    SaveSecretFile(secrets);
  }
  return secrets;
}

// Replaces the file with the secrets (removes it when there are none): a
// temporary file of mode 0600 beside it, renamed into place, so a crash
// leaves either the old or the new file.
bool SaveSecretFile(const SecretMap& secrets) {
  const fs::path path = SecretFile();
  if (secrets.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const fs::path folder = path.parent_path();
  if (qor::detail::MakeDirectories(folder, 0700) != 0) return false;
  std::string text;
  for (const auto& [name, value] : secrets) text += name + "=" + ToHex(value) + "\n";

  return ReplaceFileContent(path, text);
}

bool FileRead(std::string_view name, std::string& value) {
  std::lock_guard lock(g_fileMutex);
  const std::optional<SecretMap> secrets = LoadSecretFile();
  if (!secrets) return false;
  const auto found = secrets->find(name);
  if (found == secrets->end()) return false;
  value = found->second;
  return true;
}

bool FileWrite(std::string_view name, std::string_view value) {
  std::lock_guard lock(g_fileMutex);
  std::optional<SecretMap> secrets = LoadSecretFile();
  if (!secrets) return false;
  (*secrets)[std::string(name)] = std::string(value);
  return SaveSecretFile(*secrets);
}

bool FileDelete(std::string_view name) {
  std::lock_guard lock(g_fileMutex);
  std::optional<SecretMap> secrets = LoadSecretFile();
  if (!secrets) return false;
  const auto found = secrets->find(name);
  if (found == secrets->end()) return true;
  secrets->erase(found);
  return SaveSecretFile(*secrets);
}

// ---- the Secret Service --------------------------------------------------------------

// Set once the service failed to answer; the file serves from then on.
std::atomic<bool> g_serviceGivenUp{false};

// Whether a session bus is configured at all. Without one GLib would try to
// start a bus of its own (autolaunch), which is never wanted here.
bool SessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return false;
  struct stat info {};
  return ::stat((fs::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool ServiceUsable() {
  return !g_serviceGivenUp.load() && SessionBusConfigured();
}

const SecretSchema* Schema() {
  static const std::string name = std::string(build::kBundleId) + ".Credential";
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = name.c_str();
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

// A cancellable that cancels itself when the bound passes before the scope
// ends, so a blocking call on it returns in time.
class BoundedCancellable {
 public:
  explicit BoundedCancellable(std::chrono::milliseconds bound)
      : m_cancellable(g_cancellable_new()), m_timer([this, bound] { Watch(bound); }) {}
  ~BoundedCancellable() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_one();
    m_timer.join();
    g_object_unref(m_cancellable);
  }
  BoundedCancellable(const BoundedCancellable&) = delete;
  BoundedCancellable& operator=(const BoundedCancellable&) = delete;

  GCancellable* Get() const { return m_cancellable; }

 private:
  void Watch(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    if (!m_wake.wait_for(lock, bound, [this] { return m_done; })) {
      g_cancellable_cancel(m_cancellable);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  GCancellable* m_cancellable;
  std::thread m_timer;
};

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The attributes that find the secret: its name.
std::unique_ptr<GHashTable, HashTableUnref> Attributes(const std::string& name) {
  std::unique_ptr<GHashTable, HashTableUnref> table(
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(table.get(), const_cast<char*>("name"), g_strdup(name.c_str()));
  return table;
}

// An error (no service, no answer in time, a refused prompt) gives the
// service up for the rest of the process.
bool Failed(GError* raw) {
  const ErrorPtr error(raw);
  if (error) g_serviceGivenUp.store(true);
  return error != nullptr;
}

enum class ServiceRead { kFound, kMissing, kFailed };

ServiceRead ServiceLookup(const std::string& name, std::string& value) {
  BoundedCancellable cancellable{std::chrono::milliseconds(kSecretServiceTimeoutMs)};
  GError* error = nullptr;
  gchar* found =
      secret_password_lookupv_sync(Schema(), Attributes(name).get(), cancellable.Get(), &error);
  if (Failed(error)) {
    if (found) secret_password_free(found);
    return ServiceRead::kFailed;
  }
  if (found == nullptr) return ServiceRead::kMissing;
  value = found;
  secret_password_free(found);
  return ServiceRead::kFound;
}

bool ServiceStore(const std::string& name, const std::string& value) {
  BoundedCancellable cancellable{std::chrono::milliseconds(kSecretServiceTimeoutMs)};
  const std::string label = "Quaxel " + name;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_storev_sync(Schema(), Attributes(name).get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.c_str(), cancellable.Get(), &error);
  return !Failed(error) && stored;
}

// True when the service answered (whether or not it held the secret).
bool ServiceClear(const std::string& name) {
  BoundedCancellable cancellable{std::chrono::milliseconds(kSecretServiceTimeoutMs)};
  GError* error = nullptr;
  secret_password_clearv_sync(Schema(), Attributes(name).get(), cancellable.Get(), &error);
  return !Failed(error);
}

}  // namespace

fs::path SecretFilePath() {
  return SecretFile();
}

bool ReadSecret(std::string_view name, std::string& value) {
  if (!IsPlainName(name)) return false;
  if (ServiceUsable() && ServiceLookup(std::string(name), value) == ServiceRead::kFound) {
    return true;
  }
  return FileRead(name, value);
}

bool WriteSecret(std::string_view name, std::string_view value) {
  if (!IsPlainName(name)) return false;
  // The Secret Service keeps texts: a value with a NUL byte goes to the file.
  const bool text = value.find('\0') == std::string_view::npos;
  if (text && ServiceUsable() && ServiceStore(std::string(name), std::string(value))) {
    FileDelete(name);
    return true;
  }
  return FileWrite(name, value);
}

bool DeleteSecret(std::string_view name) {
  if (!IsPlainName(name)) return false;
  bool cleared = true;
  if (ServiceUsable()) cleared = ServiceClear(std::string(name));
  // A service that stopped answering may still hold a copy: report it.
  return FileDelete(name) && cleared;
}

}  // namespace qor::platform

namespace qor::testing {

void ResetSecretServiceForTesting() {
  platform::g_serviceGivenUp.store(false);
}

std::filesystem::path SecretFileForTesting() {
  return platform::SecretFile();
}

}  // namespace qor::testing
