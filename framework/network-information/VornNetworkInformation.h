#pragma once

class QObject;

// What the framework takes of Qt's network information (QNetworkInformation), from the module
// libvorn-network-information.so: the module alone links Qt's network library, which with
// Kerberos and libproxy would otherwise be mapped at every start of the program, although the
// network information is loaded only once its icon shows. The table's functions run on the main
// thread.
struct VornNetworkInformation {
  // The system's reachability levels, with the values of QNetworkInformation::Reachability (the
  // module checks that they match).
  static constexpr int kUnknown = 0;
  static constexpr int kDisconnected = 1;
  static constexpr int kLocal = 2;
  static constexpr int kSite = 3;
  static constexpr int kOnline = 4;

  // Loads the system's default backend, once; false where the system offers none (containers,
  // machines without a network manager).
  bool (*load_default_backend)();
  // The current level; kOnline without a backend: every route then counts as up.
  int (*reachability)();
  // Calls `changed(receiver)` in the receiver's thread each time the level changes, until the
  // receiver is destroyed; false (and nothing called) without a backend.
  bool (*watch_reachability)(QObject* receiver, void (*changed)(QObject* receiver));
};

// The module's entry point.
extern "C" const VornNetworkInformation* vorn_network_information();
