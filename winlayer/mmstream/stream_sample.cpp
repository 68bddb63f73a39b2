#include "clock/prompt_wake.h"
#include "ddraw/surface_access.h"
#include "media/timing.h"
#include "stream_objects.h"

namespace winlayer::mmstream {
namespace {

using trace::Args;

// The methods of IStreamSample, on either of the sample's interfaces.
template <class Interface>
class StreamSampleFacet : public com::Facet<Interface, StreamSample> {
 public:
  using com::Facet<Interface, StreamSample>::Facet;

  HRESULT STDMETHODCALLTYPE Update(DWORD flags, HANDLE event, PAPCFUNC routine,
                                   DWORD_PTR routineData) override {
    return this->traced(
        "IStreamSample::Update",
        Args(flags, event, reinterpret_cast<const void*>(routine), routineData),
        [&](StreamSample& owner) { return owner.update(flags, event, routine, routineData); });
  }
};

class PlainStreamSampleFacet : public StreamSampleFacet<IStreamSample> {
 public:
  explicit PlainStreamSampleFacet(com::Object& owner)
      : StreamSampleFacet(owner, WINLAYER_FACET_NAMES(IStreamSample)) {}
};

class DirectDrawStreamSampleFacet : public StreamSampleFacet<IDirectDrawStreamSample> {
 public:
  explicit DirectDrawStreamSampleFacet(com::Object& owner)
      : StreamSampleFacet(owner, WINLAYER_FACET_NAMES(IDirectDrawStreamSample)) {}
};

// One update's drawing, with what it refused the frame for.
class Drawing : public media::FrameTarget {
 public:
  explicit Drawing(StreamSample& sample) : sample_(sample) {}

  bool show(media::Frame& frame) override {
    refusal_ = sample_.draw(frame);
    return refusal_ == S_OK;
  }
  HRESULT refusal() const { return refusal_; }

 private:
  StreamSample& sample_;
  HRESULT refusal_ = S_OK;
};

}  // namespace

StreamSample::StreamSample(std::shared_ptr<media::Playback> playback, IDirectDrawSurface* surface,
                           const RECT& rect)
    : playback_(std::move(playback)), surface_(surface), rect_(rect) {
  addFacet<DirectDrawStreamSampleFacet>(IID_IDirectDrawStreamSample);
  addFacet<PlainStreamSampleFacet>(IID_IStreamSample);
}

HRESULT StreamSample::update(DWORD flags, HANDLE event, PAPCFUNC routine, DWORD_PTR) {
  // The layer's updates are synchronous only.
  if (flags != 0 || event != nullptr || routine != nullptr) {
    return E_INVALIDARG;
  }
  // The thread that waits for each frame's time to show it.
  static thread_local bool prompt = false;
  if (!prompt) {
    prompt = true;
    clock::WakePromptly();
  }
  Drawing drawing(*this);
  switch (playback_->present(drawing)) {
    case media::Presented::Shown:
      return S_OK;
    case media::Presented::Refused:
      return drawing.refusal();
    case media::Presented::Ended:
      return MS_S_ENDOFSTREAM;
    case media::Presented::NotRunning:
      break;
  }
  return MS_E_NOTRUNNING;
}

HRESULT StreamSample::draw(media::Frame& frame) {
  ddraw::SurfaceView view;
  if (!ddraw::DescribeSurface(surface_, view) || !CanWrite(view.format)) {
    return DDERR_SURFACELOST;
  }
  // The primary surface follows the display mode: the rectangle may no
  // longer be on it.
  if (!FitsIn(rect_, view)) {
    return DDERR_INVALIDRECT;
  }
  // A frame that is the whole surface hands its buffer on to it: no copy.
  bool given = FrameIsWholeSurface(frame, view, rect_) && ddraw::TakePixels(surface_, frame.pixels);
  if (!given) {
    ddraw::AccessSurface(surface_, view);
    WriteFrame(frame, view, rect_);
  }
  if (media::timing::kRecording) {
    media::timing::FrameDrawn(playback_, frame.time, frame.queuedAt);
  }
  media::timing::DrawScope drawing;
  ddraw::SurfaceChanged(surface_, rect_);
  return S_OK;
}

}  // namespace winlayer::mmstream
