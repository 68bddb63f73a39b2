/*
 * Counts references for the layer's COM objects and finds the facet that answers an interface
 * query. When the last reference goes, the object dies but its facets are detached and moved to a
 * list that is never freed.
 */
#include "object.h"

#include "runtime/locks.h"

namespace winlayer::com {
namespace {

std::atomic<int> liveObjects{0};

// Detached facets are kept until the process ends, so that late calls
// through them stay defined.
struct Graveyard {
  Mutex mutex;
  std::vector<FacetBase*> facets GUARDED_BY(mutex);
};

Graveyard& TheGraveyard() {
  static Graveyard* graveyard = new Graveyard;
  return *graveyard;
}

}  // namespace

Object::Object() { ++liveObjects; }

Object::~Object() {
  Graveyard& graveyard = TheGraveyard();
  MutexLock lock(graveyard.mutex);
  for (Entry& entry : facets_) {
    entry.facet->detach();
    graveyard.facets.push_back(entry.facet);
  }
  --liveObjects;
}

ULONG Object::release() {
  // Kept in a local, as the member is gone after the delete.
  ULONG left = --references_;
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT Object::queryInterface(REFIID riid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  for (Entry& entry : facets_) {
    // IUnknown is answered by the first facet alone, so repeated queries give the same pointer,
    // which COM takes as the object's identity.
    if (entry.iid == riid || (riid == IID_IUnknown && &entry == &facets_.front())) {
      addRef();
      *out = entry.unknown;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

void Object::adopt(const IID& iid, FacetBase* facet, IUnknown* unknown) {
  facets_.push_back({iid, facet, unknown});
}

}  // namespace winlayer::com

namespace winlayer {

int LiveComObjects() { return com::liveObjects; }

}  // namespace winlayer
