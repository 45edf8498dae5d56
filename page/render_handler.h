#pragma once
// The handler for every path outside "/assets/": checks the path, gets the
// document from the source the work mode picks, and writes the page.

#include <string>

#include "lib/net/http.h"
#include "page/page_metrics.h"

namespace inkfold::page {

struct PageOptions {
  std::string mode;                // exactly "http" reads from the data server
  std::string root;                // local documents: root + path
  std::string dataserver;          // data server base URL
  PageMetrics* metrics = nullptr;  // where each page is recorded; null: nowhere
};

// The render handler; `options` must outlive it (start-up keeps them for
// the life of the process).
net::Handler RenderMarkdownHandler(const PageOptions& options);

}  // namespace inkfold::page
