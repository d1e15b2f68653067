// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fixed-size value (an array of coefficients, a seed) that is overwritten with zeros when
// it goes out of scope: the working state of the lattice schemes lives on the stack and
// holds secrets.

#include "platform/secret_buffer.h"

namespace vorn {

template <class T>
struct Wiped {
  T value{};

  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_wipe(&value, sizeof value); }

  T& operator*() noexcept { return value; }
  const T& operator*() const noexcept { return value; }
  T* operator->() noexcept { return &value; }
  const T* operator->() const noexcept { return &value; }
};

}  // namespace vorn
