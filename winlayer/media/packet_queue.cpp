/*
 * Moves packets' data through holders allocated here, keeping the byte and time totals in step
 * with the entries.
 */
#include "packet_queue.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include "ffmpeg.h"

namespace winlayer::media {

void PacketQueue::push(AVPacket* packet, clock::Ticks length) {
  AVPacket* held = Ffmpeg().av_packet_alloc();
  // With no holder the packet is dropped, yet the caller still gets it back blank.
  if (held == nullptr) {
    Ffmpeg().av_packet_unref(packet);
    return;
  }
  Ffmpeg().av_packet_move_ref(held, packet);
  bytes_ += held->size;
  length_ += length;
  entries_.push_back({held, length});
}

bool PacketQueue::pop(AVPacket* packet) {
  if (entries_.empty()) {
    return false;
  }
  Entry entry = entries_.front();
  entries_.pop_front();
  // Read before the move below, which resets the held packet's size to 0.
  bytes_ -= entry.packet->size;
  length_ -= entry.length;
  Ffmpeg().av_packet_move_ref(packet, entry.packet);
  Ffmpeg().av_packet_free(&entry.packet);
  return true;
}

void PacketQueue::clear() {
  for (Entry& entry : entries_) {
    Ffmpeg().av_packet_free(&entry.packet);
  }
  entries_.clear();
  bytes_ = 0;
  length_ = 0;
}

}  // namespace winlayer::media
