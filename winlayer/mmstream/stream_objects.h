// The COM objects of the multimedia streaming service: the multimedia
// stream over a file, its video media stream and that stream's samples.
#pragma once

#include <memory>

#include <amstream.h>

#include "com/object.h"
#include "frame_writer.h"
#include "media/playback.h"

namespace winlayer::mmstream {

class VideoStream;

class MultiMediaStream : public com::Object {
 public:
  MultiMediaStream();
  ~MultiMediaStream() override;

  HRESULT initialize(STREAM_TYPE type, DWORD flags, IGraphBuilder* graph);
  HRESULT addMediaStream(IUnknown* streamObject, const MSPID* purpose, DWORD flags,
                         IMediaStream** newStream);
  HRESULT openFile(LPCWSTR fileName, DWORD flags);
  HRESULT getMediaStream(REFMSPID purpose, IMediaStream** stream);
  HRESULT getState(STREAM_STATE* state);
  HRESULT setState(STREAM_STATE state);
  HRESULT getTime(STREAM_TIME* time);
  HRESULT getDuration(STREAM_TIME* duration);
  HRESULT seek(STREAM_TIME time);

 private:
  HRESULT addVideo(IUnknown* streamObject, DWORD flags, IMediaStream** newStream);
  HRESULT addSound(IUnknown* streamObject, DWORD flags);

  bool initialized_ = false;
  bool soundAdded_ = false;
  VideoStream* video_ = nullptr;  // one reference of ours
  std::shared_ptr<media::Playback> playback_;
};

class VideoStream : public com::Object {
 public:
  explicit VideoStream(MultiMediaStream& parent);

  // The file is open; the stream's frames come from it.
  void attach(std::shared_ptr<media::Playback> playback) { playback_ = std::move(playback); }
  // The multimedia stream is gone; this one may live on a while.
  void detach() { parent_ = nullptr; }

  HRESULT getMultiMediaStream(IMultiMediaStream** stream);
  HRESULT getFormat(DDSURFACEDESC* current, IDirectDrawPalette** palette, DDSURFACEDESC* desired,
                    DWORD* flags);
  HRESULT createSample(IDirectDrawSurface* surface, const RECT* rect, DWORD flags,
                       IDirectDrawStreamSample** sample);

 private:
  void describe(DDSURFACEDESC& desc) const;

  MultiMediaStream* parent_;
  std::shared_ptr<media::Playback> playback_;
};

class StreamSample : public com::Object {
 public:
  StreamSample(std::shared_ptr<media::Playback> playback, IDirectDrawSurface* surface,
               const RECT& rect);

  HRESULT update(DWORD flags, HANDLE event, PAPCFUNC routine, DWORD_PTR routineData);
  // Writes the frame into the surface: S_OK, or why it cannot.
  HRESULT draw(media::Frame& frame);

 private:
  std::shared_ptr<media::Playback> playback_;
  // Not referenced: the layer's own surfaces are looked up on every use, so
  // a released one is refused, never touched.
  IDirectDrawSurface* surface_;
  RECT rect_;
};

}  // namespace winlayer::mmstream
