// The shell's state registry: one object per type, registered by the setup hook,
// handed to commands by injection. Registration happens before the first command;
// lookups afterwards need no lock.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace core {

class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    map_[std::type_index(typeid(T))] = state;
    order_.push_back(std::type_index(typeid(T)));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  const std::vector<std::type_index>& order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
  std::vector<std::type_index> order_;
};

}  // namespace core
