// The multimedia stream object that opens a file and feeds its media streams.
#pragma once

#include "ddstream.h"
#include "mmstream.h"

#define AMMSF_ADDDEFAULTRENDERER 0x00000001
#define AMMSF_CREATEPEER 0x00000002
#define AMMSF_STOPIFNOSAMPLES 0x00000004
#define AMMSF_NOSTALL 0x00000008

// Used only through a pointer here, so a declaration without a body is enough.
struct IGraphBuilder;

extern const CLSID CLSID_AMMultiMediaStream;
extern const IID IID_IAMMultiMediaStream;

// Extends IMultiMediaStream, so one pointer both opens the file and then runs, seeks and times the
// stream. AddMediaStream takes the purpose by pointer, whereas GetMediaStream takes it by
// reference.
struct IAMMultiMediaStream : IMultiMediaStream {
  virtual HRESULT STDMETHODCALLTYPE Initialize(STREAM_TYPE StreamType, DWORD dwFlags,
                                               IGraphBuilder* pFilterGraph) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddMediaStream(IUnknown* pStreamObject, const MSPID* PurposeId,
                                                   DWORD dwFlags, IMediaStream** ppNewStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenFile(LPCWSTR pszFileName, DWORD dwFlags) = 0;
};
