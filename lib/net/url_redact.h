#pragma once
// RedactPassword lives in lib/url; this name stays for the callers that
// still include it from here.

#include "lib/url/url_redact.h"

namespace inkfold::net {
using url::RedactPassword;
}  // namespace inkfold::net
