#pragma once

#include <QString>

#include <functional>

namespace platform {

// A library of ours that is mapped when it is first needed rather than at the program's start,
// where every linked library (and each one it needs in turn) is mapped and relocated before main().
// The module lies in the folder of our own libraries and has one extern "C" entry point, taking
// nothing and returning a table of plain functions; that table is all that is taken from it. It is
// loaded at the first table() and never unloaded: what it registers with its own libraries lives
// as long as the process. One thread at a time.
class LoadableModule {
 public:
  // `file_name` is looked for in the folder of our libraries (a name with a slash is taken as the
  // path); `entry` names the entry point; `unusable` hears, once, why the module cannot be used.
  LoadableModule(QString file_name, const char* entry, std::function<void(const QString& reason)> unusable);
  LoadableModule(const LoadableModule&) = delete;
  LoadableModule& operator=(const LoadableModule&) = delete;

  // The entry point's table, loaded at the first call; null when the module cannot be loaded or
  // lacks its entry point or gives no table.
  template <typename Table>
  const Table* table() {
    return static_cast<const Table*>(load());
  }

 private:
  const void* load();

  QString file_name_;
  const char* entry_;
  std::function<void(const QString&)> unusable_;
  bool tried_ = false;
  const void* table_ = nullptr;
};

}  // namespace platform
