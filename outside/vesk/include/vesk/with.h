#pragma once

namespace vesk {

// Runs a body with a fresh resource of the given kind and cleans up after it. Each kind of
// resource brings its own specialisation (the coroutine library's scope brings With<Scope>).
template <typename Resource>
class With;

}  // namespace vesk
