/*
 * Reads typed values out of a variant and keeps dictionaries in insertion order. Entries sit in a
 * sequence while m_index maps each key to its position, so Set and Remove must change both
 * together.
 */
#include "storage/persistent_value.h"

namespace qor {

PersistentDictionaryPtr PersistentValue::AsDictionary() const {
  if (const auto* dictionary = std::get_if<PersistentDictionaryPtr>(&m_value)) return *dictionary;
  return nullptr;
}

std::optional<std::uint64_t> PersistentValue::AsNumber() const {
  if (const auto* number = std::get_if<std::uint64_t>(&m_value)) return *number;
  if (const auto* foreign = std::get_if<ForeignValue>(&m_value)) return foreign->number;
  return std::nullopt;
}

const PersistentValue* PersistentDictionary::Find(const std::string& key) const {
  const auto found = m_index.find(key);
  return found == m_index.end() ? nullptr : &m_entries[found->second].second;
}

void PersistentDictionary::Set(const std::string& key, PersistentValue value) {
  if (const auto found = m_index.find(key); found != m_index.end()) {
    // Replacing a value keeps its place in the order.
    m_entries[found->second].second = std::move(value);
    return;
  }
  // The size before the append is the new entry's position.
  m_index.emplace(key, m_entries.size());
  m_entries.emplace_back(key, std::move(value));
}

bool PersistentDictionary::Remove(const std::string& key) {
  const auto found = m_index.find(key);
  if (found == m_index.end()) return false;
  const std::size_t position = found->second;
  m_index.erase(found);
  m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
  // Later entries moved up by one: removing position 1 of three turns index 2 into 1.
  for (auto& [name, index] : m_index) {
    if (index > position) --index;
  }
  return true;
}

}  // namespace qor
