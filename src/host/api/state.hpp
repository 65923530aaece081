#pragma once
// State managed by type: a value goes in only when none of its type is there yet.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace norvel::host {

class StateStore {
public:
    // Puts `value` in place unless a value of type T is managed already; true when it was put.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_shared<T>(std::move(value));
        return inserted;
    }

    // The managed value of type T, or null. Values live as long as the store.
    template <class T>
    T* get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace norvel::host
