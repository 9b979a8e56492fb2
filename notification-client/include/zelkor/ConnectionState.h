#pragma once

#include <vesk/exception.h>

namespace pelorin::kestrums::zelkor {

// What the client tells its caller, through the connect callback, about each change of its
// connection.
struct ConnectionState {
  // The client has just connected and authenticated.
  bool connected;
  // Why the connection was lost or an attempt failed; an empty message when connected.
  vesk::Exception last_error;
  // The client goes on retrying.
  bool still_trying;
};

}  // namespace pelorin::kestrums::zelkor
