// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's own steps for a run inside a test process: the credential is a password the
// test gives, and no signal handler is installed (the test process keeps its own).

#include <expected>
#include <string>
#include <utility>

#include "decrypt/credential.h"
#include "decrypt/system_run_steps.h"
#include "platform/secret_buffer.h"

namespace vorn::test {

class FixedCredentialSteps : public SystemRunSteps {
 public:
  explicit FixedCredentialSteps(std::string password) : password_(std::move(password)) {}

  std::expected<Credential, std::string> read_credential(Env&, Console&, bool, bool) override {
    return std::expected<Credential, std::string>(
        Credential{CredentialKind::Password, SecretBuffer::from_text(password_)});
  }
  void install_signal_handlers() override {}

 private:
  std::string password_;  // a test's fixed, public password
};

}  // namespace vorn::test
