#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vesk {

inline namespace literals {

// 5_sec: a whole number of seconds as a duration (printed "00:00:05").
inline boost::posix_time::time_duration operator""_sec(unsigned long long seconds) {
  return boost::posix_time::seconds(static_cast<long>(seconds));
}

}  // namespace literals

}  // namespace vesk
