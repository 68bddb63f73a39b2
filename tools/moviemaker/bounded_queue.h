// Items handed from one thread to another in order, a few at most waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <typename Item>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false once stopped.
  bool push(Item item) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return items_.size() < capacity_ || stopped_; });
    if (stopped_) {
      return false;
    }
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // Waits for an item; nothing once stopped.
  std::optional<Item> pop() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return !items_.empty() || stopped_; });
    if (stopped_) {
      return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

  // Every push and pop from now on fails at once, waiting ones too.
  void stop() {
    std::lock_guard<std::mutex> held(lock_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::deque<Item> items_;
  bool stopped_ = false;
};
