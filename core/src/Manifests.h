#pragma once

// The files walked by a device, as it sends them ("entries": path, dir, size, source, mtime), and
// the same taken back by the service. The service takes only clean names: every part of every path
// as the device's own walk leaves it (one safe component), each path once, each inner entry under a
// folder sent before it, at most as many files as a send allows. Throws Failure(-2) otherwise (a
// malformed member: std::invalid_argument).

#include "Transfers.h"

#include <boost/json/object.hpp>

namespace vorn::detail {

boost::json::object manifest_to_json(Manifest const& manifest);
Manifest manifest_from_json(boost::json::object const& in);

}  // namespace vorn::detail
