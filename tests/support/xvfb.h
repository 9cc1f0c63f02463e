// A private X server (Xvfb) for one test; sets DISPLAY for the test process.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace testing_support {

class Xvfb {
 public:
  Xvfb();  // throws when Xvfb cannot start
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> proc_;
  std::string display_;
};

}  // namespace testing_support
