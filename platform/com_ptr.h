// An owning pointer to a COM interface: releases its reference when it goes.
#pragma once

#include <unknwn.h>

#include <utility>

namespace varnelo {

// An owning interface pointer.
template <typename I>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference that the caller already holds.
  static ComPtr Adopt(I* p) noexcept {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() noexcept {
    if (I* old = std::exchange(p_, nullptr)) old->Release();
  }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For an out parameter; releases what is held first.
  I** Put() noexcept {
    Reset();
    return &p_;
  }
  // Hands the reference to the caller.
  I* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  I* p_ = nullptr;
};

}  // namespace varnelo
