// The texts the user sees when a run, or its preparation, fails: one table
// for every kind of failure the update engine reports.
#pragma once

#include <string>

#include "update/update_observer.h"

namespace varnelo {

std::wstring RunFailureText(const RunFailure& failure);

}  // namespace varnelo
