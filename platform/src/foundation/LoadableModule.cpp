#include "platform/LoadableModule.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace platform {
namespace {

// The folder of the library that holds this code: our libraries lie side by side there, in the
// build folder (build/lib) as installed. The path is made here rather than left to the loader's
// search, which would follow the RUNPATH of whoever calls dlopen (a sanitizer's wrapper, when one
// intercepts it).
QString ourLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ourLibraryFolder), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace

LoadableModule::LoadableModule(QString file_name, const char* entry,
                               std::function<void(const QString& reason)> unusable)
    : file_name_(std::move(file_name)), entry_(entry), unusable_(std::move(unusable)) {}

const void* LoadableModule::load() {
  if (tried_) return table_;
  tried_ = true;
  QString path = file_name_;
  if (!path.contains(QLatin1Char('/'))) {
    const QString folder = ourLibraryFolder();
    if (!folder.isEmpty()) path = folder + QLatin1Char('/') + file_name_;
  }
  // RTLD_LOCAL: the module's names stay its own; only the entry point is looked up.
  void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  QString reason;
  if (!library) {
    reason = QString::fromLocal8Bit(::dlerror());
  } else if (void* entry = ::dlsym(library, entry_); !entry) {
    reason = QStringLiteral("%1 has no entry point %2").arg(path, QLatin1String(entry_));
    ::dlclose(library);
  } else {
    using Entry = const void* (*)();
    table_ = reinterpret_cast<Entry>(entry)();
    if (!table_) reason = QStringLiteral("%1 gave no table").arg(path);
  }
  if (!table_ && unusable_) unusable_(reason);
  return table_;
}

}  // namespace platform
