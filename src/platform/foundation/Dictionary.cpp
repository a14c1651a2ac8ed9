/*
 * A dictionary that keeps its entries in insertion order and finds them by linear scan while
 * small. Above the threshold it also keeps index_, a hash from key to position in entries_. An
 * empty index_ means "scan", so whatever changes positions must rebuild or clear it.
 */
#include "platform/foundation/Value.h"

namespace qx {

namespace {
// Below this size a linear scan beats hashing and keeps small dictionaries cheap to copy.
constexpr std::size_t kIndexThreshold = 12;
// Shared result of get() for a missing key, so get() can return a reference without inserting.
const Value kNilValue;
} // namespace

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const auto& e : entries)
        set(e.first, e.second);
}

const Value* Dictionary::find(std::string_view key) const {
    if (!index_.empty()) {
        auto it = index_.find(std::string(key));
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Dictionary*>(this)->find(key));
}

const Value& Dictionary::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : kNilValue;
}

// An existing key keeps its position and gets the new value, so the last of several duplicates
// wins. The 13th entry builds the index; later ones are added to it singly.
void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty())
        index_.emplace(entries_.back().first, entries_.size() - 1);
    else if (entries_.size() > kIndexThreshold)
        reindex();
}

bool Dictionary::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            // Erasing moves the later entries down by one, which makes their indexed positions
            // wrong. Going from 13 entries to 12 drops the index altogether.
            if (!index_.empty()) reindex();
            return true;
        }
    }
    return false;
}

void Dictionary::clear() {
    entries_.clear();
    index_.clear();
}

Value& Dictionary::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    set(std::string(key), Value());
    // The key was not found above, so set() has appended it and the last entry is the new one.
    return entries_.back().second;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.first);
    return out;
}

// Order does not matter: keys are unique and the sizes match, so finding each entry of one side in
// the other is enough.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& e : entries_) {
        const Value* v = other.find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

void Dictionary::reindex() {
    index_.clear();
    if (entries_.size() <= kIndexThreshold) return;
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].first, i);
}

} // namespace qx
