// The layer's COM objects: reference counting, interfaces, and calls made
// through a reference that was already released.
#include "com/object.h"
#include "layer_fixture.h"

namespace {

// {6A1C2D3E-0000-4000-8000-00000000C0DE}
const IID IID_ICounter = {0x6a1c2d3e, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0xc0, 0xde}};

// An interface no object here has.
const IID IID_IOther = {0x6a1c2d3e, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0xc0, 0xdf}};

// Extends IUnknown, so its two methods follow QueryInterface, AddRef and Release in the method
// table.
struct ICounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Increment(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(ICounter** copy) = 0;
};

// Declared early because the facet's base names its owner's type before that type is defined.
class Counter;

// The face callers hold. It keeps no state: both methods go through traced() to the Counter that
// owns it, and are defined after Counter because they need the complete type.
class CounterFacet : public winlayer::com::Facet<ICounter, Counter> {
 public:
  explicit CounterFacet(winlayer::com::Object& owner)
      : Facet(owner, WINLAYER_FACET_NAMES(ICounter)) {}
  HRESULT STDMETHODCALLTYPE Increment(LONG* value) override;
  HRESULT STDMETHODCALLTYPE Clone(ICounter** copy) override;
};

class Counter : public winlayer::com::Object {
 public:
  Counter() { addFacet<CounterFacet>(IID_ICounter); }
  HRESULT increment(LONG* value) {
    *value = ++count_;
    return S_OK;
  }
  // Makes a new object whose count starts at 0; the current count is not carried over.
  HRESULT clone(ICounter** copy) {
    return winlayer::com::CreateAndQuery<Counter>(IID_ICounter, reinterpret_cast<void**>(copy));
  }

 private:
  LONG count_ = 0;
};

HRESULT CounterFacet::Increment(LONG* value) {
  // This name is what the trace prints and what SetFaults matches, so the tests depend on its
  // spelling.
  return traced("ICounter::Increment", winlayer::trace::Args(value),
                [&](Counter& counter) { return counter.increment(value); });
}

HRESULT CounterFacet::Clone(ICounter** copy) {
  // The trailing `copy` names the out pointer, which is set to null when the call is refused or
  // faulted and the lambda does not run.
  return traced(
      "ICounter::Clone", winlayer::trace::Args(copy),
      [&](Counter& counter) { return counter.clone(copy); }, copy);
}

ICounter* NewCounter() {
  ICounter* counter = nullptr;
  EXPECT_EQ(
      winlayer::com::CreateAndQuery<Counter>(IID_ICounter, reinterpret_cast<void**>(&counter)),
      S_OK);
  return counter;
}

using ComObjectTest = LayerTest;

TEST_F(ComObjectTest, ObjectLivesWhileAnyInterfaceHoldsIt) {
  // Live objects are counted for the whole layer, so the test compares against a starting value.
  int before = winlayer::LiveComObjects();
  ICounter* counter = NewCounter();
  IUnknown* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Starts non-null, otherwise the check that a failed query clears it would prove nothing.
  void* other = &other;
  EXPECT_EQ(counter->QueryInterface(IID_IOther, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Creation and QueryInterface hold one reference each: the first Release leaves 1 and the object
  // alive, the second leaves 0.
  EXPECT_EQ(counter->Release(), 1u);
  EXPECT_EQ(winlayer::LiveComObjects(), before + 1);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(winlayer::LiveComObjects(), before);
}

TEST_F(ComObjectTest, CallThroughAReleasedReferenceIsReportedAndDoesNothing) {
  ICounter* counter = NewCounter();
  LONG value = 0;
  ASSERT_EQ(counter->Increment(&value), S_OK);
  // Drops the last reference, yet the pointer is used on purpose below: the layer has to recognise
  // such calls and answer them itself.
  counter->Release();
  int before = winlayer::ReleasedReferenceCalls();
  // Emptied here so that the trace holds just the three late calls.
  winlayer::ClearCapturedTrace();

  EXPECT_EQ(counter->Increment(&value), E_UNEXPECTED);
  EXPECT_EQ(value, 1);
  ICounter* copy = counter;
  EXPECT_EQ(counter->Clone(&copy), E_UNEXPECTED);
  EXPECT_EQ(copy, nullptr) << "out pointers are emptied";
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(winlayer::ReleasedReferenceCalls(), before + 3);
  std::vector<std::string> trace = winlayer::CapturedTrace();
  ASSERT_EQ(trace.size(), 3u);
  // rfind from position 0 tests for a prefix. The argument's address differs between runs, so only
  // the text around it is compared.
  EXPECT_EQ(trace[0].rfind("ICounter::Increment(0x", 0), 0u) << trace[0];
  EXPECT_NE(trace[0].find(") = released reference"), std::string::npos) << trace[0];
  EXPECT_EQ(trace[2], "ICounter::Release() = released reference");
}

TEST_F(ComObjectTest, FaultedMethodDoesNoWorkAndEmptiesItsOutPointers) {
  ICounter* counter = NewCounter();
  // A name alone faults the call, while "#2" picks the second one: Increment succeeds, fails, then
  // succeeds again, leaving the count at 2 after three calls.
  ASSERT_TRUE(winlayer::SetFaults("ICounter::Clone=E_OUTOFMEMORY,ICounter::Increment#2=E_FAIL"));
  int objects = winlayer::LiveComObjects();
  ICounter* copy = counter;
  EXPECT_EQ(counter->Clone(&copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(winlayer::LiveComObjects(), objects);
  LONG value = 0;
  EXPECT_EQ(counter->Increment(&value), S_OK);
  EXPECT_EQ(counter->Increment(&value), E_FAIL);
  EXPECT_EQ(counter->Increment(&value), S_OK);
  EXPECT_EQ(value, 2) << "the faulted call counted nothing";
  counter->Release();
}

}  // namespace
