#pragma once
// The program's two output streams, passed down so every stage can be tested on strings.

#include <ostream>

namespace vorn {

struct Console {
  std::ostream& out;
  std::ostream& err;
};

}  // namespace vorn
