// The per-OS-thread record of Boost.Context's ucontext fibers. The sanitizer builds switch
// coroutine threads through ucontext, whose switches tell AddressSanitizer and ThreadSanitizer
// about each stack; the installed Boost.Context library carries only the assembly switch, so the
// record that the ucontext switch needs is defined here.
#include <boost/context/fiber.hpp>

#if defined(BOOST_USE_UCONTEXT)

namespace boost::context::detail {

thread_local fiber_activation_record* fiber_current_record = nullptr;
thread_local static std::size_t fiber_record_users = 0;

fiber_activation_record_initializer::fiber_activation_record_initializer() noexcept {
  if (fiber_record_users++ == 0) fiber_current_record = new fiber_activation_record();
}

fiber_activation_record_initializer::~fiber_activation_record_initializer() {
  if (--fiber_record_users == 0) {
    delete fiber_current_record;
    fiber_current_record = nullptr;
  }
}

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local static fiber_activation_record_initializer initializer;
  return fiber_current_record;
}

}  // namespace boost::context::detail

#endif
