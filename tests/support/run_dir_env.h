// SPDX-License-Identifier: Apache-2.0
#pragma once
// The real OS layer with the system temporary directory of one run, so that a test sees what
// a run leaves there without sharing the machine's.

#include <string>
#include <utility>

#include "platform/forwarding_env.h"

namespace vorn::test {

class RunDirEnv final : public ForwardingEnv {
 public:
  explicit RunDirEnv(std::string temp) : ForwardingEnv(Env::system()), temp_(std::move(temp)) {}
  std::string temp_dir() override { return temp_; }

 private:
  std::string temp_;
};

}  // namespace vorn::test
