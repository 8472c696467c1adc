// The in-memory form of the persistence trees.
//
// A tree is a dictionary whose values are texts, numbers, dates, binary blobs
// or nested dictionaries: the value kinds the system stores. A dictionary keeps
// its entries in insertion order, which is also the order of the file it was
// read from, because callers list child nodes and restore them in stored
// order. Replacing a value keeps its place; a new key goes to the end.
//
// Dictionaries are shared-owned: a handle keeps the node it addresses alive
// even after the node has been removed from its tree, so a stale handle never
// reaches freed memory (its writes simply reach nothing stored).
//
// A value of a kind the system never writes (an array, a boolean, a real, ...)
// read from a file is kept as it was read and written back unchanged; a
// boolean or real among them still reads as a number, as the platform's number
// type reads them.
//
// Not thread-safe: the persistence manager's lock guards every tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qor {

class PersistentDictionary;

// A point in time: seconds since 1970 UTC and the nanoseconds after them
// (always 0 to 999,999,999, so a time before 1970 has a negative second count
// and a positive fraction).
struct PersistentDate {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  bool operator==(const PersistentDate&) const = default;
};

// A value read from a file whose kind the system does not use. The node is
// the file reader's own representation, owned here and written back as it is.
struct ForeignValue {
  std::shared_ptr<void> node;
  std::optional<std::uint64_t> number;  // set for booleans and reals
};

using PersistentData = std::vector<unsigned char>;
using PersistentDictionaryPtr = std::shared_ptr<PersistentDictionary>;

class PersistentValue {
 public:
  using Storage = std::variant<std::string, std::uint64_t, PersistentDate, PersistentData,
                               PersistentDictionaryPtr, ForeignValue>;

  PersistentValue(std::string text) : m_value(std::move(text)) {}
  PersistentValue(std::uint64_t number) : m_value(number) {}
  PersistentValue(PersistentDate date) : m_value(date) {}
  PersistentValue(PersistentData data) : m_value(std::move(data)) {}
  PersistentValue(PersistentDictionaryPtr dictionary) : m_value(std::move(dictionary)) {}
  PersistentValue(ForeignValue foreign) : m_value(std::move(foreign)) {}

  // Each accessor gives null when the value is of another kind. Text is UTF-8.
  const std::string* AsText() const { return std::get_if<std::string>(&m_value); }
  const PersistentDate* AsDate() const { return std::get_if<PersistentDate>(&m_value); }
  const PersistentData* AsData() const { return std::get_if<PersistentData>(&m_value); }
  const ForeignValue* AsForeign() const { return std::get_if<ForeignValue>(&m_value); }
  // The dictionary, or null for a value of another kind.
  PersistentDictionaryPtr AsDictionary() const;
  bool IsDictionary() const { return std::holds_alternative<PersistentDictionaryPtr>(m_value); }
  // A stored number, or a foreign boolean or real read as one.
  std::optional<std::uint64_t> AsNumber() const;

  const Storage& Get() const { return m_value; }

 private:
  Storage m_value;
};

class PersistentDictionary {
 public:
  using Entry = std::pair<std::string, PersistentValue>;

  PersistentDictionary() = default;
  PersistentDictionary(const PersistentDictionary&) = delete;
  PersistentDictionary& operator=(const PersistentDictionary&) = delete;

  static PersistentDictionaryPtr Make() { return std::make_shared<PersistentDictionary>(); }

  // Null when the key is absent. Valid until the dictionary next changes.
  const PersistentValue* Find(const std::string& key) const;
  // Replaces the value under the key in its place, or appends a new entry.
  void Set(const std::string& key, PersistentValue value);
  // False when the key was absent.
  bool Remove(const std::string& key);

  std::size_t Size() const { return m_entries.size(); }
  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
  std::unordered_map<std::string, std::size_t> m_index;  // key -> position in m_entries
};

}  // namespace qor
