// The least a program must do to show a movie in time, as the measure of
// what our player spends: one thread reads and decodes the movie's video
// (libavcodec, one thread), converts each frame to a 640 x 480 BGRA screen
// (swscale, nearest neighbour) in memory shared with the X server (MIT-SHM),
// sleeps until the frame is due and has the server scale the screen into a
// window over the whole desktop, its shape kept with black bars (RENDER), as
// our SDL device does; then waits for the server to have done it. No sound,
// no window manager's frame (the window is override-redirect), no input.
//
//   paced_presenter MOVIE
//
// Exit status 0 at the movie's end; 1 when it cannot be read or shown.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The window over the desktop and the screen in shared memory as a picture
// the server scales into it.
struct Output {
  Display* display = nullptr;
  Window window = None;
  XShmSegmentInfo segment{};
  Pixmap pixmap = None;
  Picture screen = None;
  Picture windowPicture = None;
  // The 4:3 picture centred on the desktop.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

bool OpenOutput(Output& out) {
  out.display = XOpenDisplay(nullptr);
  if (out.display == nullptr) {
    std::fprintf(stderr, "paced_presenter: no X display\n");
    return false;
  }
  Display* display = out.display;
  const int screenNumber = DefaultScreen(display);
  const int desktopWidth = DisplayWidth(display, screenNumber);
  const int desktopHeight = DisplayHeight(display, screenNumber);
  out.width = std::min(desktopWidth, desktopHeight * kWidth / kHeight);
  out.height = out.width * kHeight / kWidth;
  out.x = (desktopWidth - out.width) / 2;
  out.y = (desktopHeight - out.height) / 2;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screenNumber);
  out.window = XCreateWindow(display, RootWindow(display, screenNumber), 0, 0,
                             static_cast<unsigned>(desktopWidth),
                             static_cast<unsigned>(desktopHeight), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, out.window);

  const int id = shmget(IPC_PRIVATE, std::size_t{kWidth} * kHeight * 4, IPC_CREAT | 0600);
  if (id < 0) {
    std::fprintf(stderr, "paced_presenter: no shared memory\n");
    return false;
  }
  out.segment.shmid = id;
  out.segment.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
  shmctl(id, IPC_RMID, nullptr);
  out.segment.readOnly = False;
  if (out.segment.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &out.segment)) {
    std::fprintf(stderr, "paced_presenter: the server cannot share our memory\n");
    return false;
  }
  out.pixmap =
      XShmCreatePixmap(display, out.window, out.segment.shmaddr, &out.segment, kWidth, kHeight, 24);
  XRenderPictureAttributes repeat{};
  repeat.repeat = RepeatPad;
  out.screen = XRenderCreatePicture(display, out.pixmap,
                                    XRenderFindStandardFormat(display, PictStandardRGB24), CPRepeat,
                                    &repeat);
  XRenderSetPictureFilter(display, out.screen, FilterNearest, nullptr, 0);
  XTransform transform{{{XDoubleToFixed(double(kWidth) / out.width), 0, 0},
                        {0, XDoubleToFixed(double(kHeight) / out.height), 0},
                        {0, 0, XDoubleToFixed(1)}}};
  XRenderSetPictureTransform(display, out.screen, &transform);
  XWindowAttributes windowAttributes;
  XGetWindowAttributes(display, out.window, &windowAttributes);
  out.windowPicture = XRenderCreatePicture(
      display, out.window, XRenderFindVisualFormat(display, windowAttributes.visual), 0, nullptr);
  XSync(display, False);
  return true;
}

// The screen scaled into the window; back once the server has done it.
void Show(const Output& out) {
  XRenderComposite(out.display, PictOpSrc, out.screen, None, out.windowPicture, 0, 0, 0, 0, out.x,
                   out.y, static_cast<unsigned>(out.width), static_cast<unsigned>(out.height));
  XSync(out.display, False);
}

void CloseOutput(Output& out) {
  if (out.display == nullptr) {
    return;
  }
  if (out.segment.shmaddr != nullptr && out.segment.shmaddr != reinterpret_cast<char*>(-1)) {
    XShmDetach(out.display, &out.segment);
    XSync(out.display, False);
    shmdt(out.segment.shmaddr);
  }
  XCloseDisplay(out.display);
}

// Sleeps until `seconds` after `start` on the monotonic clock.
void SleepUntil(const timespec& start, double seconds) {
  if (seconds <= 0) {
    return;
  }
  const auto whole = static_cast<time_t>(seconds);
  timespec due = start;
  due.tv_sec += whole;
  due.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
  if (due.tv_nsec >= 1'000'000'000) {
    due.tv_sec += 1;
    due.tv_nsec -= 1'000'000'000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
  }
}

struct Movie {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* converter = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;

  ~Movie() {
    sws_freeContext(converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
};

bool OpenMovie(const char* path, Movie& movie) {
  if (avformat_open_input(&movie.format, path, nullptr, nullptr) < 0 ||
      avformat_find_stream_info(movie.format, nullptr) < 0) {
    std::fprintf(stderr, "paced_presenter: cannot read %s\n", path);
    return false;
  }
  const AVCodec* codec = nullptr;
  movie.stream = av_find_best_stream(movie.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (movie.stream < 0) {
    std::fprintf(stderr, "paced_presenter: no video in %s\n", path);
    return false;
  }
  movie.decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(movie.decoder, movie.format->streams[movie.stream]->codecpar);
  movie.decoder->thread_count = 1;
  movie.packet = av_packet_alloc();
  movie.frame = av_frame_alloc();
  if (avcodec_open2(movie.decoder, codec, nullptr) < 0) {
    std::fprintf(stderr, "paced_presenter: cannot decode %s\n", path);
    return false;
  }
  return true;
}

// Converts the decoded frame into the shared screen, waits for its time and
// shows it.
void Present(Movie& movie, Output& out, const timespec& start, double& firstTime) {
  AVFrame* frame = movie.frame;
  movie.converter = sws_getCachedContext(movie.converter, frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), kWidth, kHeight,
                                         AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(out.segment.shmaddr)};
  const int pitches[1] = {kWidth * 4};
  sws_scale(movie.converter, frame->data, frame->linesize, 0, frame->height, planes, pitches);
  const std::int64_t stamp = frame->best_effort_timestamp;
  if (stamp != AV_NOPTS_VALUE) {
    const double time =
        static_cast<double>(stamp) * av_q2d(movie.format->streams[movie.stream]->time_base);
    if (firstTime < 0) {
      firstTime = time;
    }
    SleepUntil(start, time - firstTime);
  }
  Show(out);
}

// Decodes what the decoder has ready, presenting each frame.
void Drain(Movie& movie, Output& out, const timespec& start, double& firstTime) {
  while (avcodec_receive_frame(movie.decoder, movie.frame) == 0) {
    Present(movie, out, start, firstTime);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paced_presenter MOVIE\n");
    return 1;
  }
  Movie movie;
  Output out;
  if (!OpenMovie(argv[1], movie) || !OpenOutput(out)) {
    CloseOutput(out);
    return 1;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  double firstTime = -1;
  while (av_read_frame(movie.format, movie.packet) >= 0) {
    if (movie.packet->stream_index == movie.stream &&
        avcodec_send_packet(movie.decoder, movie.packet) == 0) {
      Drain(movie, out, start, firstTime);
    }
    av_packet_unref(movie.packet);
  }
  avcodec_send_packet(movie.decoder, nullptr);
  Drain(movie, out, start, firstTime);
  CloseOutput(out);
  return 0;
}
