#pragma once
// Reference counting and an IUnknown-only QueryInterface for the layer's
// device objects; the object deletes itself with its last reference.
#include <atomic>

#include "platform/dsound/dsound.h"

namespace zrdsound {

template <class Derived, class Interface>
class UnknownImpl : public Interface {
public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    this->AddRef();
    *object = static_cast<IUnknown*>(this);
    return DS_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

private:
  std::atomic<ULONG> references_{1};
};

}  // namespace zrdsound
