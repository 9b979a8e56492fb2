#pragma once

// The network service's links on the web: what a browser gets under "/l/" (README.md, "Links").
// No session and no device: the link's id, 128 random bits, is the key.

#include "Database.h"

#include <vorn/service.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::detail {

// The service's database, opened at the first call; throws Failure when it cannot be.
using OpenDatabase = std::function<std::shared_ptr<Database>()>;

inline constexpr std::string_view link_page_prefix = "/l/";

// Answers a GET or HEAD under "/l/": "/l/<id>", the link's page; "/l/<id>/f/<n>", its top-level
// file n, with a byte range if asked; "/l/<id>/a/<n>", its top-level folder n as a tar archive.
// A finished download counts as one click of the link. Payloads are read from `blob_dir`. Any
// thread, several at once.
service::Response serve_link(service::Request const& request, OpenDatabase const& open_database,
                             std::string const& blob_dir);

}  // namespace vorn::detail
