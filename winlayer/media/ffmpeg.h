// FFmpeg's functions the layer calls, looked up in its libraries once they
// are loaded. The program is not linked to them: they bring over a hundred
// more libraries, whose loading before main() would hold up the window by
// some 40 ms; loaded on a thread of their own, they come while the window
// opens.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Each library with the functions taken from it.
#define WINLAYER_AVUTIL_FUNCTIONS(F) \
  F(av_channel_layout_copy)          \
  F(av_channel_layout_default)       \
  F(av_channel_layout_uninit)        \
  F(av_dict_free)                    \
  F(av_dict_set_int)                 \
  F(av_frame_alloc)                  \
  F(av_frame_free)                   \
  F(av_frame_move_ref)               \
  F(av_frame_unref)                  \
  F(av_free)                         \
  F(av_freep)                        \
  F(av_log_set_level)                \
  F(av_malloc)                       \
  F(av_max_alloc)                    \
  F(av_rescale_q)
#define WINLAYER_SWRESAMPLE_FUNCTIONS(F) \
  F(swr_alloc_set_opts2)                 \
  F(swr_convert)                         \
  F(swr_free)                            \
  F(swr_get_out_samples)                 \
  F(swr_init)
#define WINLAYER_SWSCALE_FUNCTIONS(F) \
  F(sws_freeContext)                  \
  F(sws_getCachedContext)             \
  F(sws_getCoefficients)              \
  F(sws_getColorspaceDetails)         \
  F(sws_scale)                        \
  F(sws_setColorspaceDetails)
#define WINLAYER_AVCODEC_FUNCTIONS(F) \
  F(av_packet_alloc)                  \
  F(av_packet_free)                   \
  F(av_packet_move_ref)               \
  F(av_packet_unref)                  \
  F(avcodec_alloc_context3)           \
  F(avcodec_flush_buffers)            \
  F(avcodec_free_context)             \
  F(avcodec_open2)                    \
  F(avcodec_parameters_to_context)    \
  F(avcodec_receive_frame)            \
  F(avcodec_send_packet)
#define WINLAYER_AVFORMAT_FUNCTIONS(F) \
  F(av_find_best_stream)               \
  F(av_guess_frame_rate)               \
  F(av_probe_input_buffer2)            \
  F(av_read_frame)                     \
  F(av_seek_frame)                     \
  F(avformat_alloc_context)            \
  F(avformat_close_input)              \
  F(avformat_find_stream_info)         \
  F(avformat_open_input)               \
  F(avformat_seek_file)                \
  F(avio_alloc_context)                \
  F(avio_context_free)

namespace winlayer::media {

// Pointers with the types FFmpeg's headers declare.
struct FfmpegApi {
#define WINLAYER_FFMPEG_POINTER(function) decltype(&::function) function = nullptr;
  WINLAYER_AVUTIL_FUNCTIONS(WINLAYER_FFMPEG_POINTER)
  WINLAYER_SWRESAMPLE_FUNCTIONS(WINLAYER_FFMPEG_POINTER)
  WINLAYER_SWSCALE_FUNCTIONS(WINLAYER_FFMPEG_POINTER)
  WINLAYER_AVCODEC_FUNCTIONS(WINLAYER_FFMPEG_POINTER)
  WINLAYER_AVFORMAT_FUNCTIONS(WINLAYER_FFMPEG_POINTER)
#undef WINLAYER_FFMPEG_POINTER
};

// Starts the loading on a thread of its own, once a process; without it,
// the first use loads them.
void StartLoadingFfmpeg();

// The functions, waiting for a loading under way; null, with why, when a
// library or a function of it is missing.
const FfmpegApi* LoadedFfmpeg(std::string& why);

// The functions, for what runs only once a movie has opened (which took
// LoadedFfmpeg's success).
const FfmpegApi& Ffmpeg();

}  // namespace winlayer::media
