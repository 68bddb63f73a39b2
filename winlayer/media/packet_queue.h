// Packets read ahead of one stream's decoder, in file order, with what they
// hold counted in bytes and in stream time. The demuxer guards it.
#pragma once

#include <cstdint>
#include <deque>

#include "clock/time_source.h"

struct AVPacket;

namespace winlayer::media {

class PacketQueue {
 public:
  PacketQueue() = default;
  ~PacketQueue() { clear(); }
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Takes over the packet's data, leaving packet blank; length is the
  // stream time it covers.
  void push(AVPacket* packet, clock::Ticks length);
  // Moves the oldest packet into packet; false when there is none.
  bool pop(AVPacket* packet);
  void clear();

  bool empty() const { return entries_.empty(); }
  std::int64_t bytes() const { return bytes_; }
  clock::Ticks length() const { return length_; }

 private:
  struct Entry {
    AVPacket* packet;
    clock::Ticks length;
  };
  std::deque<Entry> entries_;
  std::int64_t bytes_ = 0;
  clock::Ticks length_ = 0;
};

}  // namespace winlayer::media
