#include "movie.h"
#include "player_state.h"

static HRESULT ReportOpenFailure(IAMMultiMediaStream* newStream, const char* text) {
  MessageBoxA(player.hwndMain, text, "Error", MB_OK);
  // The stream that failed to open is nobody's: give it up here.
  if (newStream != NULL) {
    newStream->Release();
  }
  return E_FAIL;
}

HRESULT OpenMovieStream(LPCSTR fileName) {
  // Zeroed: a conversion that fails leaves an empty name, not stack garbage.
  WCHAR wideName[MAX_PATH] = {0};
  MultiByteToWideChar(CP_ACP, 0, fileName, -1, wideName, MAX_PATH);

  IAMMultiMediaStream* newStream = NULL;
  if (FAILED(CoCreateInstance(CLSID_AMMultiMediaStream, NULL, CLSCTX_INPROC_SERVER,
                              IID_IAMMultiMediaStream, (void**)&newStream))) {
    return ReportOpenFailure(newStream,
                             "Could not create a CLSID_MultiMediaStream object\n"
                             "Check you have run regsvr32 amstream.dll\n");
  }
  if (FAILED(newStream->Initialize(STREAMTYPE_READ, 0, NULL))) {
    return ReportOpenFailure(newStream, "Initialize failed.");
  }
  if (FAILED(newStream->AddMediaStream(player.ddraw3, &MSPID_PrimaryVideo, 0, NULL))) {
    return ReportOpenFailure(newStream, "AddMediaStream failed.");
  }
  if (FAILED(
          newStream->AddMediaStream(NULL, &MSPID_PrimaryAudio, AMMSF_ADDDEFAULTRENDERER, NULL))) {
    return ReportOpenFailure(newStream, "AddMediaStream failed.");
  }
  if (FAILED(newStream->OpenFile(wideName, 0))) {
    return ReportOpenFailure(newStream, "File format not supported.");
  }

  // Only one stream plays: the one opened before goes with its sample.
  ReleaseStreamReferences();
  player.mmStream = newStream;
  return S_OK;
}
