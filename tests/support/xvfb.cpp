#include "support/xvfb.h"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

Xvfb::Xvfb() {
  Process::Options o;
  // -displayfd picks a free display and writes its number on stdout.
  o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
  o.pipe_stdout = true;
  o.stderr_file = "/dev/null";
  proc_ = std::make_unique<Process>(o);
  auto line = proc_->read_line(std::chrono::seconds(20));
  if (!line || line->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *line;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() { unsetenv("DISPLAY"); }

}  // namespace testing_support
