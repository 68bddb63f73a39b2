/*
 * Brings the movie's sound into the encoder's format and cuts it into frames. take() aligns the
 * first frame with the intro's time 0, by silence or by skipping, converts each frame into the
 * fifo and encodes whole frames from it. finish() must come last: it empties the converter, codes
 * the remainder and ends the encoder. written_ counts encoded samples, serving as both the clock
 * and the check against limit_.
 */
#include <algorithm>

#include "intro_tracks.h"
#include "movie_source.h"

namespace {

// Samples per frame for the codecs that take any count.
constexpr int kAudioFrameSamples = 1024;
// The longest silence before the sound when the movie's length is not
// known: a later start is a broken time stamp.
constexpr std::int64_t kLongestLead = 10 * AV_TIME_BASE;

}  // namespace

SoundTrack::SoundTrack(AVFormatContext* container, const AudioCoding& coding, std::int64_t origin,
                       std::int64_t length, std::int64_t limit)
    : origin_(origin), length_(length), track_(AddAudioTrack(container, coding)) {
  const AVCodecContext* encoder = track_.encoder.get();
  if (limit > 0) {
    // From here on the limit is in samples: 10 s at 44100 Hz are 441000.
    limit_ = av_rescale(limit, encoder->sample_rate, AV_TIME_BASE);
  }
  // One second is only the initial room; the fifo grows when more is written.
  fifo_.reset(Allocated(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                            encoder->sample_rate)));
  frameSamples_ = encoder->frame_size > 0 ? encoder->frame_size : kAudioFrameSamples;
}

SoundTrack::~SoundTrack() { av_channel_layout_uninit(&inputLayout_); }

void SoundTrack::take(AVFormatContext* container, const AVFrame* frame, AVRational timeBase) {
  if (written_ >= limit_) {
    return;
  }
  if (!started_) {
    start(container, frame, timeBase);
  }
  convert(frame);
  encodeWhole(container);
}

void SoundTrack::finish(AVFormatContext* container) {
  // Without any sound taken there is no converter to empty.
  if (converter_) {
    convert(nullptr);
  }
  encodeWhole(container);
  // The fifo may hold more than the limit still allows, so the last frame is cut to what is left
  // of it.
  const auto left =
      static_cast<int>(std::min<std::int64_t>(av_audio_fifo_size(fifo_.get()), limit_ - written_));
  if (left > 0) {
    encodeFrame(container, left);
  }
  track_.encode(container, nullptr);
}

// Silence up to where the sound starts, or as much of the sound as comes
// before the picture left out.
void SoundTrack::start(AVFormatContext* container, const AVFrame* frame, AVRational timeBase) {
  started_ = true;
  if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
    return;
  }
  // The cap keeps a broken time stamp from producing endless silence.
  const std::int64_t lead =
      std::min(av_rescale_q(frame->best_effort_timestamp, timeBase, kMicroseconds) - origin_,
               length_ > 0 ? length_ : kLongestLead);
  // At 48000 Hz, a lead of 0.5 s gives 24000 samples of silence; one of -0.25 s sets skip_ to
  // 12000.
  const std::int64_t samples = av_rescale(lead, track_.encoder->sample_rate, AV_TIME_BASE);
  if (samples < 0) {
    skip_ = -samples;
  }
  // Adding and encoding the silence piece by piece keeps the fifo small: with frames of 1152,
  // 24000 samples take 20 full pieces and one of 960.
  for (std::int64_t silent = 0; silent < samples; silent += frameSamples_) {
    addSilence(static_cast<int>(std::min<std::int64_t>(frameSamples_, samples - silent)));
    encodeWhole(container);
  }
}

// Makes the converter for the frame's kind of sound when it has none yet
// or the sound changes on the way.
void SoundTrack::prepareConverter(const AVFrame* frame) {
  AVChannelLayout layout{};
  // Sound that gives only a channel count is treated as the default layout for that count.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  } else {
    Check(av_channel_layout_copy(&layout, &frame->ch_layout), kFailed, "out of memory");
  }
  if (converter_ && frame->sample_rate == inputRate_ && frame->format == inputFormat_ &&
      av_channel_layout_compare(&layout, &inputLayout_) == 0) {
    av_channel_layout_uninit(&layout);
    return;
  }
  AVCodecContext* encoder = track_.encoder.get();
  SwrContext* converter = nullptr;
  const int made = swr_alloc_set_opts2(
      &converter, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &layout,
      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  // Ownership is taken before the results are checked, so a failure below leaks nothing.
  // inputLayout_ likewise takes over the layout's memory, which the destructor releases.
  converter_.reset(converter);
  av_channel_layout_uninit(&inputLayout_);
  inputLayout_ = layout;
  inputRate_ = frame->sample_rate;
  inputFormat_ = frame->format;
  Check(made, kFailed, "no sample converter");
  Check(swr_init(converter), kFailed, "no converter for this sound");
}

// Converts a frame (nullptr: what the converter still holds) into the fifo.
void SoundTrack::convert(const AVFrame* frame) {
  if (frame) {
    prepareConverter(frame);
  }
  // This is an upper bound that includes samples held inside the converter; the real count comes
  // from swr_convert.
  const int room = swr_get_out_samples(converter_.get(), frame ? frame->nb_samples : 0);
  if (room <= 0) {
    return;
  }
  const AVCodecContext* encoder = track_.encoder.get();
  std::uint8_t** samples = nullptr;
  Check(av_samples_alloc_array_and_samples(&samples, nullptr, encoder->ch_layout.nb_channels, room,
                                           encoder->sample_fmt, 0),
        kFailed, "no memory for the sound");
  const int converted =
      swr_convert(converter_.get(), samples, room,
                  frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                  frame ? frame->nb_samples : 0);
  const int written =
      converted > 0 ? av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples), converted)
                    : converted;
  // Freed before the check, which throws on failure. The first pointer owns the samples of all
  // channels, the second call frees the pointer array.
  av_freep(&samples[0]);
  av_freep(&samples);
  Check(written, kFailed, "sample conversion failed");
  // While skip_ is above 0 the fifo holds nothing older, so draining removes just the sound before
  // the intro. With skip_ at 1500 and 1024 written, all 1024 go and 476 remain to be skipped.
  const auto skipped = static_cast<int>(std::min<std::int64_t>(skip_, written));
  av_audio_fifo_drain(fifo_.get(), skipped);
  skip_ -= skipped;
}

void SoundTrack::addSilence(int count) {
  if (count <= 0) {
    return;
  }
  const AVCodecContext* encoder = track_.encoder.get();
  std::uint8_t** samples = nullptr;
  Check(av_samples_alloc_array_and_samples(&samples, nullptr, encoder->ch_layout.nb_channels, count,
                                           encoder->sample_fmt, 0),
        kFailed, "no memory for the sound");
  av_samples_set_silence(samples, 0, count, encoder->ch_layout.nb_channels, encoder->sample_fmt);
  const int written = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples), count);
  av_freep(&samples[0]);
  av_freep(&samples);
  Check(written, kFailed, "no memory for the sound");
}

// Stops as well when less than a whole frame is left before the limit; finish() encodes that rest.
void SoundTrack::encodeWhole(AVFormatContext* container) {
  while (av_audio_fifo_size(fifo_.get()) >= frameSamples_ && limit_ - written_ >= frameSamples_) {
    encodeFrame(container, frameSamples_);
  }
}

// Encodes `count` samples of the fifo, in a whole frame of silence after
// them for the encoders that take no shorter frame.
void SoundTrack::encodeFrame(AVFormatContext* container, int count) {
  const AVCodecContext* encoder = track_.encoder.get();
  const bool anyLength = encoder->codec->capabilities &
                         (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
  // With 500 samples left and a fixed frame of 1152, 652 samples of silence fill it up.
  const int length = anyLength ? count : frameSamples_;
  Owned<AVFrame> frame = NewSoundFrame(encoder, length);
  Check(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count), kFailed,
        "sample conversion failed");
  av_samples_set_silence(frame->extended_data, count, length - count,
                         encoder->ch_layout.nb_channels, encoder->sample_fmt);
  frame->pts = written_;
  // Only real samples count, not the padding.
  written_ += count;
  track_.encode(container, frame.get());
}
