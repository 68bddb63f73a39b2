// The layer's COM objects. An Object holds the reference count and the
// implementation; a Facet is one interface of it. Facets outlive their
// object, so a call through a reference whose count has dropped to zero
// finds its facet detached and is reported instead of reaching freed memory.
#pragma once

#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include <objbase.h>

#include "runtime/trace.h"

namespace winlayer::com {

class FacetBase {
 public:
  // Called by the owning object as it is destroyed.
  void detach() { attached_ = false; }

 protected:
  explicit FacetBase(const char* interfaceName) : interfaceName_(interfaceName) {}
  ~FacetBase() = default;

  bool attached() const { return attached_; }
  const char* interfaceName() const { return interfaceName_; }

 private:
  const char* interfaceName_;
  bool attached_ = true;
};

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG addRef() { return ++references_; }
  ULONG release();

  // Hands out the facet for riid with one more reference, or E_NOINTERFACE.
  HRESULT queryInterface(REFIID riid, void** out);

 protected:
  // Creates a facet of this object answering QueryInterface for iid.
  template <class FacetType>
  FacetType* addFacet(const IID& iid) {
    auto* facet = new FacetType(*this);
    adopt(iid, facet, facet);
    return facet;
  }

 private:
  void adopt(const IID& iid, FacetBase* facet, IUnknown* unknown);

  std::atomic<ULONG> references_{1};
  struct Entry {
    IID iid;
    FacetBase* facet;
    IUnknown* unknown;
  };
  std::vector<Entry> facets_;
};

// Implements IUnknown for interface I of an object of type Owner; derived
// facets forward the interface's own methods through traced().
template <class I, class Owner>
class Facet : public I, public FacetBase {
 public:
  explicit Facet(Object& owner, const char* interfaceName, const char* queryName,
                 const char* addRefName, const char* releaseName)
      : FacetBase(interfaceName),
        owner_(static_cast<Owner&>(owner)),
        queryName_(queryName),
        addRefName_(addRefName),
        releaseName_(releaseName) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return traced(
        queryName_, trace::Args(riid, ppv),
        [&](Owner& owner) { return owner.queryInterface(riid, ppv); }, ppv);
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    trace::TracedCall call(addRefName_, std::string());
    if (!attached()) {
      call.finishReleased();
      return 0;
    }
    return call.finish(owner_.addRef());
  }

  ULONG STDMETHODCALLTYPE Release() override {
    trace::TracedCall call(releaseName_, std::string());
    if (!attached()) {
      call.finishReleased();
      return 0;
    }
    return call.finish(owner_.release());
  }

 protected:
  // Runs work on the owner unless the reference was released or a fault
  // rule answers the call; then every out pointer given is set to null.
  template <class Work, class... Out>
  HRESULT traced(const char* name, std::string arguments, Work&& work, Out**... outs) {
    trace::TracedCall call(name, std::move(arguments));
    if (!attached()) {
      ClearOuts(outs...);
      return call.finishReleased();
    }
    if (call.fault()) {
      ClearOuts(outs...);
      return call.finish(call.faultAs<HRESULT>());
    }
    return call.finish(static_cast<HRESULT>(work(owner_)));
  }

  Owner& owner() { return owner_; }

 private:
  template <class... Out>
  static void ClearOuts(Out**... outs) {
    ((outs != nullptr ? (void)(*outs = nullptr) : (void)0), ...);
  }

  Owner& owner_;
  const char* queryName_;
  const char* addRefName_;
  const char* releaseName_;
};

// Declares the three IUnknown names of a facet of interface NAME.
#define WINLAYER_FACET_NAMES(NAME) \
#NAME, #NAME "::QueryInterface", #NAME "::AddRef", #NAME "::Release"

// A COM class of one of the layer's services: each service lists its own,
// and CoCreateInstance looks them up in ServiceClasses().
using ClassFactory = HRESULT (*)(REFIID riid, void** out);
struct ClassEntry {
  const CLSID* clsid;
  ClassFactory create;
};

// Every service's classes, gathered above the services (winlayer/layer.cpp).
std::span<const ClassEntry> ServiceClasses();

// Creates an object of type T (whose constructor takes no argument) and
// hands out its interface riid; the creation reference is given up.
template <class T>
HRESULT CreateAndQuery(REFIID riid, void** out) {
  T* object = new T();
  HRESULT result = object->queryInterface(riid, out);
  object->release();
  return result;
}

}  // namespace winlayer::com
