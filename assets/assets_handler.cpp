/*
 * Wraps the stylesheet's box in a file server; a missing box stops the process.
 */
#include "assets/assets_handler.h"

#include "assets/asset_box.h"
#include "lib/net/file_server.h"

namespace inkfold::assets {

net::Handler AssetsHandler() { return net::FileServer(Boxes().MustFind(kDataBoxName)); }

}  // namespace inkfold::assets
