// The result shape of the platform seams (platform/ and archives/).
//
// An action answers with a Windows error code: `[[nodiscard]] DWORD`,
// ERROR_SUCCESS (0) when it was done. A function that yields a value answers
// with SystemResult<T>: the value, or the non-zero Windows error code of why
// there is none. An HRESULT that carries a Windows error (FACILITY_WIN32) is
// turned into that code where it leaves the system (ErrorCodeOfResult in
// system_error.h); one that carries none travels as its own bits, whose words
// SystemErrorText finds as well. A seam whose failure says more than a code
// (which call failed, a fault of the program's own such as a digest that does
// not match) has a failure enum of its own, named beside the layer's others
// (platform_failures.h, archives/archive_failures.h).
#pragma once

#include <windows.h>

#include <optional>
#include <utility>

namespace varnelo {

// A failure on its way into any SystemResult: `return SystemFailure{code};`.
struct SystemFailure {
  DWORD error;
};

template <typename T>
class [[nodiscard]] SystemResult {
 public:
  // Both convert implicitly, so that a function returns a value or a
  // SystemFailure as it is. A code of 0 would read as success: it is taken as
  // ERROR_GEN_FAILURE.
  SystemResult(T value) : value_(std::move(value)) {}
  SystemResult(SystemFailure failure) noexcept
      : error_(failure.error != ERROR_SUCCESS ? failure.error : ERROR_GEN_FAILURE) {}

  [[nodiscard]] bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  // ERROR_SUCCESS with a value; otherwise never 0.
  [[nodiscard]] DWORD error() const noexcept { return error_; }

  // The value; only with ok().
  [[nodiscard]] T& value() & noexcept { return *value_; }
  [[nodiscard]] const T& value() const& noexcept { return *value_; }
  [[nodiscard]] T&& value() && noexcept { return std::move(*value_); }
  // The value, or `fallback` without one.
  template <typename U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  T& operator*() & noexcept { return *value_; }
  const T& operator*() const& noexcept { return *value_; }
  T* operator->() noexcept { return &*value_; }
  const T* operator->() const noexcept { return &*value_; }

 private:
  std::optional<T> value_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace varnelo
