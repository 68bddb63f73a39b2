/*
 * Implements the COM object through which a program opens a movie and controls its playback. Two
 * facets expose one MultiMediaStream under IAMMultiMediaStream and IMultiMediaStream and forward
 * their calls, traced, to the owner's methods. The order of calls matters: initialize comes first,
 * addMediaStream then chooses video and sound, and openFile creates the playback_ that state,
 * time, duration and seek work on. Once a file is open, no stream can be added and no other file
 * opened.
 */
#include <cstdio>
#include <string>

#include "ddraw/surface_access.h"
#include "service.h"
#include "stream_objects.h"

namespace winlayer::mmstream {
namespace {

using trace::Args;

// The methods of IMultiMediaStream, on either of the object's interfaces.
template <class Interface>
class MultiMediaStreamFacet : public com::Facet<Interface, MultiMediaStream> {
 public:
  using com::Facet<Interface, MultiMediaStream>::Facet;

  HRESULT STDMETHODCALLTYPE GetMediaStream(REFMSPID purpose, IMediaStream** stream) override {
    return this->traced(
        "IMultiMediaStream::GetMediaStream", Args(purpose, stream),
        [&](MultiMediaStream& owner) { return owner.getMediaStream(purpose, stream); }, stream);
  }
  HRESULT STDMETHODCALLTYPE GetState(STREAM_STATE* state) override {
    return this->traced("IMultiMediaStream::GetState", Args(state),
                        [&](MultiMediaStream& owner) { return owner.getState(state); });
  }
  HRESULT STDMETHODCALLTYPE SetState(STREAM_STATE state) override {
    return this->traced("IMultiMediaStream::SetState", Args(state),
                        [&](MultiMediaStream& owner) { return owner.setState(state); });
  }
  HRESULT STDMETHODCALLTYPE GetTime(STREAM_TIME* time) override {
    return this->traced("IMultiMediaStream::GetTime", Args(time),
                        [&](MultiMediaStream& owner) { return owner.getTime(time); });
  }
  HRESULT STDMETHODCALLTYPE GetDuration(STREAM_TIME* duration) override {
    return this->traced("IMultiMediaStream::GetDuration", Args(duration),
                        [&](MultiMediaStream& owner) { return owner.getDuration(duration); });
  }
  HRESULT STDMETHODCALLTYPE Seek(STREAM_TIME time) override {
    return this->traced("IMultiMediaStream::Seek", Args(time),
                        [&](MultiMediaStream& owner) { return owner.seek(time); });
  }
};

// The template is instantiated for this interface, so the inherited methods fill its
// IMultiMediaStream part, and the calls that set the object up are added here.
class AMMultiMediaStreamFacet : public MultiMediaStreamFacet<IAMMultiMediaStream> {
 public:
  explicit AMMultiMediaStreamFacet(com::Object& owner)
      : MultiMediaStreamFacet(owner, WINLAYER_FACET_NAMES(IAMMultiMediaStream)) {}

  HRESULT STDMETHODCALLTYPE Initialize(STREAM_TYPE type, DWORD flags,
                                       IGraphBuilder* graph) override {
    return traced("IAMMultiMediaStream::Initialize", Args(type, flags, graph),
                  [&](MultiMediaStream& owner) { return owner.initialize(type, flags, graph); });
  }
  HRESULT STDMETHODCALLTYPE AddMediaStream(IUnknown* streamObject, const MSPID* purpose,
                                           DWORD flags, IMediaStream** newStream) override {
    return traced(
        "IAMMultiMediaStream::AddMediaStream", Args(streamObject, purpose, flags, newStream),
        [&](MultiMediaStream& owner) {
          return owner.addMediaStream(streamObject, purpose, flags, newStream);
        },
        newStream);
  }
  HRESULT STDMETHODCALLTYPE OpenFile(LPCWSTR fileName, DWORD flags) override {
    return traced("IAMMultiMediaStream::OpenFile", Args(fileName, flags),
                  [&](MultiMediaStream& owner) { return owner.openFile(fileName, flags); });
  }
};

// Serves programs that ask for IMultiMediaStream itself; it leads to the same owner, so state set
// through one interface shows through the other.
class PlainMultiMediaStreamFacet : public MultiMediaStreamFacet<IMultiMediaStream> {
 public:
  explicit PlainMultiMediaStreamFacet(com::Object& owner)
      : MultiMediaStreamFacet(owner, WINLAYER_FACET_NAMES(IMultiMediaStream)) {}
};

// FFmpeg takes file names in UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(const WCHAR* text) {
  std::string utf8;
  // Appends one code point as one to four bytes, the first telling how many follow: U+00E9 becomes
  // C3 A9.
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | c >> 18);
      utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (const WCHAR* unit = text; *unit != 0; ++unit) {
    char32_t c = *unit;
    bool high = c >= 0xD800 && c < 0xDC00;
    bool low = c >= 0xDC00 && c < 0xE000;
    // Looking one unit ahead stays within the string: after the last unit comes the terminating
    // zero, which is no low surrogate.
    if (high && unit[1] >= 0xDC00 && unit[1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The increment consumes the low
      // half, which would otherwise be read again as an unpaired one.
      c = 0x10000 + ((c - 0xD800) << 10) + (*++unit - 0xDC00);
    } else if (high || low) {
      c = 0xFFFD;
    }
    put(c);
  }
  return utf8;
}

// What the platform's streaming answers for each kind of failure to open
// a file; most have no name in our headers.
HRESULT ResultOf(media::Error error) {
  switch (error) {
    case media::Error::FileNotFound:
      return static_cast<HRESULT>(0x80070002);
    case media::Error::AccessDenied:
      return static_cast<HRESULT>(0x80070005);
    case media::Error::ReadFault:
      return static_cast<HRESULT>(0x8007001E);
    // Shares the return after the switch, which also answers for a value that no case names.
    case media::Error::InvalidFormat:
      break;
    case media::Error::UnknownType:
      return static_cast<HRESULT>(0x80040240);
    case media::Error::UnsupportedStream:
      return static_cast<HRESULT>(0x80040265);
    case media::Error::OutOfMemory:
      return E_OUTOFMEMORY;
  }
  return static_cast<HRESULT>(0x8004022F);
}

}  // namespace

// Only the interfaces are registered here; the video stream and the playback are made by later
// calls.
MultiMediaStream::MultiMediaStream() {
  addFacet<AMMultiMediaStreamFacet>(IID_IAMMultiMediaStream);
  addFacet<PlainMultiMediaStreamFacet>(IID_IMultiMediaStream);
}

MultiMediaStream::~MultiMediaStream() {
  // Releasing the stream ends its playback, even while samples live on: the
  // thread is joined and the sound stops.
  if (playback_) {
    playback_->close();
  }
  // The program may hold references of its own to the video stream, so our release need not be its
  // end. It is detached first, while our reference still keeps it alive.
  if (video_ != nullptr) {
    video_->detach();
    video_->release();
  }
}

HRESULT MultiMediaStream::initialize(STREAM_TYPE type, DWORD flags, IGraphBuilder* graph) {
  // A second call is refused even with the same arguments. One refused for its arguments leaves
  // initialized_ unset, so the program can try again.
  if (initialized_) {
    return E_UNEXPECTED;
  }
  // The layer's streams read files; it has no filter graphs to join.
  if (type != STREAMTYPE_READ || flags != 0 || graph != nullptr) {
    return E_INVALIDARG;
  }
  initialized_ = true;
  return S_OK;
}

HRESULT MultiMediaStream::addMediaStream(IUnknown* streamObject, const MSPID* purpose, DWORD flags,
                                         IMediaStream** newStream) {
  // The pointer is optional, but if given it is cleared before the checks, so that a failed call
  // leaves null in it and not a stale value.
  if (newStream != nullptr) {
    *newStream = nullptr;
  }
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  if (purpose == nullptr) {
    return E_POINTER;
  }
  // openFile reads soundAdded_ and attaches video_ once, when it opens the file; a stream added
  // later would miss both.
  if (playback_) {
    return MS_E_SOURCEALREADYDEFINED;
  }
  // Just the two primary purposes are known. Another one gets MS_E_PURPOSEID, as does adding the
  // same one twice.
  if (*purpose == MSPID_PrimaryVideo) {
    return addVideo(streamObject, flags, newStream);
  }
  if (*purpose == MSPID_PrimaryAudio) {
    return addSound(streamObject, flags);
  }
  return MS_E_PURPOSEID;
}

HRESULT MultiMediaStream::addVideo(IUnknown* streamObject, DWORD flags, IMediaStream** newStream) {
  if (video_ != nullptr) {
    return MS_E_PURPOSEID;
  }
  // Without a DirectDraw object of ours the stream needs none: the
  // samples' surfaces are all it writes to.
  if (flags != 0 || (streamObject != nullptr && !ddraw::IsLayerDirectDraw(streamObject))) {
    return E_INVALIDARG;
  }
  // The reference from new belongs to this object until its destructor releases it. The program's
  // pointer comes from queryInterface with a reference of its own; a program that passes no
  // newStream can fetch the stream later with getMediaStream.
  video_ = new VideoStream(*this);
  return newStream != nullptr
             ? video_->queryInterface(IID_IMediaStream, reinterpret_cast<void**>(newStream))
             : S_OK;
}

HRESULT MultiMediaStream::addSound(IUnknown* streamObject, DWORD flags) {
  if (soundAdded_) {
    return MS_E_PURPOSEID;
  }
  // The sound goes to the default output; there is no stream to hand out.
  if (streamObject != nullptr || flags != AMMSF_ADDDEFAULTRENDERER) {
    return E_INVALIDARG;
  }
  // Nothing is created yet: the flag makes openFile ask for the movie's sound, and without it the
  // movie is opened for its video alone.
  soundAdded_ = true;
  return S_OK;
}

// Opens the movie with the streams added so far. The object takes one file for its lifetime, as
// nothing here clears playback_ after a success.
HRESULT MultiMediaStream::openFile(LPCWSTR fileName, DWORD flags) {
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  if (fileName == nullptr) {
    return E_POINTER;
  }
  if (flags != 0) {
    return E_INVALIDARG;
  }
  if (playback_) {
    return MS_E_SOURCEALREADYDEFINED;
  }
  std::string path = Utf8FromUtf16(fileName);
  media::OpenFailure failure;
  // A failure leaves playback_ null, so the program may call again with another file; the streams
  // it added stay in place.
  playback_ = media::Playback::Open(path, soundAdded_, failure);
  if (!playback_) {
    std::fprintf(stderr, "winlayer: cannot play \"%s\": %s\n", path.c_str(),
                 failure.reason.c_str());
    return ResultOf(failure.error);
  }
  // There is no video stream unless the program added one; the file opens all the same.
  if (video_ != nullptr) {
    video_->attach(playback_);
  }
  return S_OK;
}

// The stream can be fetched before a file is open, as it exists from addMediaStream on.
HRESULT MultiMediaStream::getMediaStream(REFMSPID purpose, IMediaStream** stream) {
  if (stream == nullptr) {
    return E_POINTER;
  }
  *stream = nullptr;
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  // The sound has no stream of its own: the default output plays it.
  if (purpose != MSPID_PrimaryVideo || video_ == nullptr) {
    return MS_E_NOSTREAM;
  }
  // Adds a reference on each call, which the program has to release.
  return video_->queryInterface(IID_IMediaStream, reinterpret_cast<void**>(stream));
}

// Before initialize or without a file this answers STREAMSTATE_STOP, where setState and getTime
// return an error.
HRESULT MultiMediaStream::getState(STREAM_STATE* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  *state = playback_ && playback_->running() ? STREAMSTATE_RUN : STREAMSTATE_STOP;
  return S_OK;
}

HRESULT MultiMediaStream::setState(STREAM_STATE state) {
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  // Checked before the playback, so an unknown state gets E_INVALIDARG even when no file is open.
  if (state != STREAMSTATE_RUN && state != STREAMSTATE_STOP) {
    return E_INVALIDARG;
  }
  if (!playback_) {
    return E_UNEXPECTED;
  }
  if (state == STREAMSTATE_RUN) {
    playback_->run();
  } else {
    playback_->stop();
  }
  return S_OK;
}

// The time is set to 0 before the checks, so a caller that ignores the error still reads a defined
// value.
HRESULT MultiMediaStream::getTime(STREAM_TIME* time) {
  if (time == nullptr) {
    return E_POINTER;
  }
  *time = 0;
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  if (!playback_) {
    return E_UNEXPECTED;
  }
  *time = playback_->time();
  return S_OK;
}

// An unknown length comes back as 0 with S_FALSE. SUCCEEDED accepts that too, so a caller that
// needs the length must compare with S_OK.
HRESULT MultiMediaStream::getDuration(STREAM_TIME* duration) {
  if (duration == nullptr) {
    return E_POINTER;
  }
  *duration = 0;
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  if (!playback_) {
    return E_UNEXPECTED;
  }
  *duration = playback_->duration();
  // The container may not say how long the movie is.
  return *duration > 0 ? S_OK : S_FALSE;
}

HRESULT MultiMediaStream::seek(STREAM_TIME time) {
  if (!initialized_) {
    return MS_E_NOTINIT;
  }
  if (!playback_) {
    return E_UNEXPECTED;
  }
  // Negative times are refused here; one beyond the movie's end is passed on to the playback as it
  // is.
  if (time < 0) {
    return E_INVALIDARG;
  }
  playback_->seek(time);
  return S_OK;
}

std::span<const com::ClassEntry> Classes() {
  // Static because the returned span merely points at the array, which has to outlive the call.
  static const com::ClassEntry classes[] = {
      {&CLSID_AMMultiMediaStream, &com::CreateAndQuery<MultiMediaStream>},
  };
  return classes;
}

}  // namespace winlayer::mmstream
