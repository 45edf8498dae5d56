#pragma once

#include "lib/net/http.h"

namespace inkfold::assets {

// The handler serving the compiled-in asset box "./_data" as a read-only
// file tree. Called once at start; the path it sees has "/assets" removed.
net::Handler AssetsHandler();

}  // namespace inkfold::assets
