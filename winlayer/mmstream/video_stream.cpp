/*
 * Implements a video stream as one COM object with two interfaces. Each facet method passes
 * through the traced boundary and then calls the VideoStream method that does the work, so both
 * interfaces share the same state. That state is the parent and playback_: the first answers which
 * multimedia stream this belongs to, the second supplies the frame size. Without playback_,
 * neither a format nor a sample is given out. Samples draw on a surface that the caller provides.
 */
#include "ddraw/surface_access.h"
#include "stream_objects.h"

namespace winlayer::mmstream {
namespace {

using trace::Args;

// The methods of IMediaStream, on either of the stream's interfaces.
template <class Interface>
class MediaStreamFacet : public com::Facet<Interface, VideoStream> {
 public:
  using com::Facet<Interface, VideoStream>::Facet;

  HRESULT STDMETHODCALLTYPE GetMultiMediaStream(IMultiMediaStream** stream) override {
    return this->traced(
        "IMediaStream::GetMultiMediaStream", Args(stream),
        [&](VideoStream& owner) { return owner.getMultiMediaStream(stream); }, stream);
  }
};

class PlainMediaStreamFacet : public MediaStreamFacet<IMediaStream> {
 public:
  explicit PlainMediaStreamFacet(com::Object& owner)
      : MediaStreamFacet(owner, WINLAYER_FACET_NAMES(IMediaStream)) {}
};

class DirectDrawMediaStreamFacet : public MediaStreamFacet<IDirectDrawMediaStream> {
 public:
  explicit DirectDrawMediaStreamFacet(com::Object& owner)
      : MediaStreamFacet(owner, WINLAYER_FACET_NAMES(IDirectDrawMediaStream)) {}

  // The descriptions are shown by address: on the way in only dwSize is set.
  HRESULT STDMETHODCALLTYPE GetFormat(DDSURFACEDESC* current, IDirectDrawPalette** palette,
                                      DDSURFACEDESC* desired, DWORD* flags) override {
    return traced(
        "IDirectDrawMediaStream::GetFormat", Args(current, palette, desired, flags),
        [&](VideoStream& owner) { return owner.getFormat(current, palette, desired, flags); },
        palette);
  }
  HRESULT STDMETHODCALLTYPE CreateSample(IDirectDrawSurface* surface, const RECT* rect, DWORD flags,
                                         IDirectDrawStreamSample** sample) override {
    return traced(
        "IDirectDrawMediaStream::CreateSample", Args(surface, rect, flags, sample),
        [&](VideoStream& owner) { return owner.createSample(surface, rect, flags, sample); },
        sample);
  }
};

// The fields are positional: size, flags, no FourCC, 32 bits, then the red, green, blue and alpha
// masks. A pixel of 0x00FF0000 is pure red, and the top byte carries no alpha.
constexpr DDPIXELFORMAT kFramePixelFormat = {
    sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0};

}  // namespace

VideoStream::VideoStream(MultiMediaStream& parent) : parent_(&parent) {
  addFacet<PlainMediaStreamFacet>(IID_IMediaStream);
  addFacet<DirectDrawMediaStreamFacet>(IID_IDirectDrawMediaStream);
}

// The out pointer is cleared before the parent is checked, so a caller that gets E_UNEXPECTED also
// finds null there.
HRESULT VideoStream::getMultiMediaStream(IMultiMediaStream** stream) {
  if (stream == nullptr) {
    return E_POINTER;
  }
  *stream = nullptr;
  if (parent_ == nullptr) {
    return E_UNEXPECTED;
  }
  return parent_->queryInterface(IID_IMultiMediaStream, reinterpret_cast<void**>(stream));
}

// Reads playback_ unchecked, so a caller must have tested it first. The whole structure is
// overwritten, which is why dwSize is set again here.
void VideoStream::describe(DDSURFACEDESC& desc) const {
  desc = DDSURFACEDESC{};
  desc.dwSize = sizeof(DDSURFACEDESC);
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(playback_->width());
  desc.dwHeight = static_cast<DWORD>(playback_->height());
  desc.ddpfPixelFormat = kFramePixelFormat;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
}

// Any of the four pointers may be null, and that output is then skipped. Palette and flags are
// cleared ahead of the checks, so they are defined even when the call fails.
HRESULT VideoStream::getFormat(DDSURFACEDESC* current, IDirectDrawPalette** palette,
                               DDSURFACEDESC* desired, DWORD* flags) {
  if (palette != nullptr) {
    *palette = nullptr;
  }
  if (flags != nullptr) {
    *flags = 0;
  }
  if (!playback_) {
    return E_UNEXPECTED;
  }
  // Both sizes are checked before either description is written: a bad desired leaves current
  // untouched.
  if ((current != nullptr && current->dwSize != sizeof(DDSURFACEDESC)) ||
      (desired != nullptr && desired->dwSize != sizeof(DDSURFACEDESC))) {
    return DDERR_INVALIDPARAMS;
  }
  // The frames come at their own size in 32-bit RGB, and that is what the
  // stream wants too.
  for (DDSURFACEDESC* desc : {current, desired}) {
    if (desc != nullptr) {
      describe(*desc);
    }
  }
  return S_OK;
}

HRESULT VideoStream::createSample(IDirectDrawSurface* surface, const RECT* rect, DWORD flags,
                                  IDirectDrawStreamSample** sample) {
  if (sample == nullptr) {
    return E_POINTER;
  }
  *sample = nullptr;
  if (!playback_) {
    return E_UNEXPECTED;
  }
  // The stream makes no surface of its own: the caller gives the one to
  // draw on.
  if (surface == nullptr) {
    return E_POINTER;
  }
  if (flags != 0) {
    return E_INVALIDARG;
  }
  ddraw::SurfaceView view;
  if (!ddraw::DescribeSurface(surface, view)) {
    return DDERR_INVALIDOBJECT;
  }
  if (!CanWrite(view.format)) {
    return DDERR_INVALIDPIXELFORMAT;
  }
  // A null rect stands for the whole surface.
  RECT area = rect != nullptr ? *rect : RECT{0, 0, view.width, view.height};
  if (!FitsIn(area, view)) {
    return DDERR_INVALIDRECT;
  }
  // Frames are written at their own size; the blit does any stretching.
  if (area.right - area.left != playback_->width() ||
      area.bottom - area.top != playback_->height()) {
    // With a 320x240 playback, {10, 10, 330, 250} passes, as 330 - 10 = 320 and 250 - 10 = 240; a
    // 640x480 area ends here.
    return MS_E_INCOMPATIBLE;
  }
  auto* created = new StreamSample(playback_, surface, area);
  HRESULT result =
      created->queryInterface(IID_IDirectDrawStreamSample, reinterpret_cast<void**>(sample));
  // Drops the reference held since creation. After a successful query the caller's own reference
  // keeps the sample alive; after a failed one nothing does, and the sample goes.
  created->release();
  return result;
}

}  // namespace winlayer::mmstream
