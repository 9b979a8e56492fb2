#pragma once

// Everything of the coroutine and networking library.
#include <ravlo/Barrier.h>
#include <ravlo/Channel.h>
#include <ravlo/FingerprintedSocket.h>
#include <ravlo/Proxy.h>
#include <ravlo/Request.h>
#include <ravlo/Scheduler.h>
#include <ravlo/Scope.h>
#include <ravlo/Signal.h>
#include <ravlo/Socket.h>
#include <ravlo/Thread.h>
#include <ravlo/TimeoutGuard.h>
#include <ravlo/Waitable.h>
#include <ravlo/exceptions.h>
#include <ravlo/network.h>
#include <ravlo/sleep.h>
