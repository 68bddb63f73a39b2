// Multimedia streams: a stream over a source, its media streams and samples.
#pragma once

#include "objbase.h"
#include "winbase.h"

#define FACILITY_ITF 4
// Severity 0 makes these successes: MS_S_PENDING is 0x00040001, which SUCCEEDED() accepts. A
// caller that needs to notice pending work or the end of a stream must compare with the exact
// code.
#define MS_SUCCESS_CODE(x) MAKE_HRESULT(0, FACILITY_ITF, x)
// Error codes start at 0x400 within the facility: MS_E_SAMPLEALLOC is 0x80040401 and
// MS_E_NOTRUNNING, from 10, is 0x8004040A.
#define MS_ERROR_CODE(x) MAKE_HRESULT(1, FACILITY_ITF, (x) + 0x400)

#define MS_S_PENDING MS_SUCCESS_CODE(1)
#define MS_S_NOUPDATE MS_SUCCESS_CODE(2)
#define MS_S_ENDOFSTREAM MS_SUCCESS_CODE(3)
#define MS_E_SAMPLEALLOC MS_ERROR_CODE(1)
#define MS_E_PURPOSEID MS_ERROR_CODE(2)
#define MS_E_NOSTREAM MS_ERROR_CODE(3)
#define MS_E_NOSEEK MS_ERROR_CODE(4)
#define MS_E_INCOMPATIBLE MS_ERROR_CODE(5)
#define MS_E_BUSY MS_ERROR_CODE(6)
#define MS_E_NOTINIT MS_ERROR_CODE(7)
#define MS_E_SOURCEALREADYDEFINED MS_ERROR_CODE(8)
#define MS_E_INVALIDSTREAMTYPE MS_ERROR_CODE(9)
#define MS_E_NOTRUNNING MS_ERROR_CODE(10)

// Stream time, in units of 100 ns.
typedef LONGLONG STREAM_TIME;

// A purpose identifier tells which media stream is meant, such as the primary video or audio, and
// not which interface is wanted.
typedef GUID MSPID;
typedef const MSPID& REFMSPID;

typedef enum { STREAMTYPE_READ = 0, STREAMTYPE_WRITE = 1, STREAMTYPE_TRANSFORM = 2 } STREAM_TYPE;
typedef enum { STREAMSTATE_STOP = 0, STREAMSTATE_RUN = 1 } STREAM_STATE;

extern const MSPID MSPID_PrimaryVideo;
extern const MSPID MSPID_PrimaryAudio;
extern const IID IID_IMultiMediaStream;
extern const IID IID_IMediaStream;
extern const IID IID_IStreamSample;

// Needed ahead of its definition because the two stream interfaces refer to each other.
struct IMediaStream;

// Times passed here are STREAM_TIME ticks, so seeking to 2 seconds takes 20,000,000.
struct IMultiMediaStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMediaStream(REFMSPID idPurpose,
                                                   IMediaStream** ppMediaStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(STREAM_STATE* pCurrentState) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetState(STREAM_STATE NewState) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(STREAM_TIME* pCurrentTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(STREAM_TIME* pDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(STREAM_TIME SeekTime) = 0;
};

struct IMediaStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMultiMediaStream(IMultiMediaStream** ppMultiMediaStream) = 0;
};

struct IStreamSample : IUnknown {
  // dwAPCData is pointer-sized, like the parameter of PAPCFUNC, so it can carry a pointer to the
  // callback's own data.
  virtual HRESULT STDMETHODCALLTYPE Update(DWORD dwFlags, HANDLE hEvent, PAPCFUNC pfnAPC,
                                           DWORD_PTR dwAPCData) = 0;
};
