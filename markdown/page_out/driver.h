#pragma once
// The driver's hold on a PageOut: for the code that runs a conversion and
// hands its output on (the conversion driver, the parser's own entry points
// for tests and tools). It takes bytes out and truncates; it appends
// nothing.

#include <string>

#include "markdown/page_out/page_out.h"

namespace inkfold::markdown {

class PageOut::Driver {
 public:
  // The bytes, for the driver to take what it hands on out of them. What
  // it takes counts as written to the page: the buffer goes on holding
  // something, for the line feed that separates the next block.
  static std::string& Bytes(PageOut& out) { return out.bytes_; }
  static void Taken(PageOut& out) {
    out.taken_ = true;
    Forget(out);
  }
  // Drops what was noted of bytes the driver took back.
  static void Forget(PageOut& out) {
    out.noted_ = out.changed_start_ = false;
    out.kept_end_ = 0;
  }
};

}  // namespace inkfold::markdown
