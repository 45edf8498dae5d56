#pragma once

#include <string>
#include <string_view>

namespace inkfold::url {

// `url` with the password of its user information written as "***"
// ("http://user:***@host/"), so the URL can go into logs and messages. A URL
// with no password, or text that is no URL with an authority, comes back
// unchanged. An empty password after a colon is masked too.
std::string RedactPassword(std::string_view url);

}  // namespace inkfold::url
