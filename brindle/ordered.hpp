// A map from name to value that keeps its keys in the order of first insertion: the placement
// runs rely on it for their orders and tie-breaks (earlier anchors win, results keep the order in
// which clips were placed).
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brindle {

template <class V>
class OrderedMap {
  public:
    using Item = std::pair<std::string, V>;

    // Inserts at the end, or replaces the value in place when the key is already there.
    V& set(const std::string& key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            items_[it->second].second = std::move(value);
            return items_[it->second].second;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(key, std::move(value));
        return items_.back().second;
    }

    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    // The value of a key that must be present; a missing key names itself in the error.
    const V& at(const std::string& key) const {
        if (const V* value = find(key)) return *value;
        throw std::out_of_range("no entry for " + key);
    }
    V& at(const std::string& key) {
        if (V* value = find(key)) return *value;
        throw std::out_of_range("no entry for " + key);
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    const std::vector<Item>& items() const { return items_; }

  private:
    std::vector<Item> items_;
    std::map<std::string, std::size_t> index_;
};

}  // namespace brindle
