#include "platform/desktop/CanberraSoundPlayer.h"

#include <QDir>
#include <QFile>

#include <canberra.h>
#include <dlfcn.h>

namespace platform {

namespace {

// libcanberra and the five libraries it needs are mapped at the first play, not at the program's
// start (each mapped library costs the start its loading and relocation, and the resident pages
// of its tables): the functions used, looked up once, or null with the loader's reason.
struct Canberra {
  decltype(&ca_context_create) create = nullptr;
  decltype(&ca_context_destroy) destroy = nullptr;
  decltype(&ca_context_change_props) change_props = nullptr;
  decltype(&ca_context_play) play = nullptr;
  decltype(&ca_strerror) strerror = nullptr;
  QString error;

  Canberra() {
    void* library = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      error = QString::fromLocal8Bit(::dlerror());
      return;
    }
    // Kept mapped for the rest of the process: contexts may outlive any one player.
    create = reinterpret_cast<decltype(create)>(::dlsym(library, "ca_context_create"));
    destroy = reinterpret_cast<decltype(destroy)>(::dlsym(library, "ca_context_destroy"));
    change_props = reinterpret_cast<decltype(change_props)>(::dlsym(library, "ca_context_change_props"));
    play = reinterpret_cast<decltype(play)>(::dlsym(library, "ca_context_play"));
    strerror = reinterpret_cast<decltype(strerror)>(::dlsym(library, "ca_strerror"));
    if (!create || !destroy || !change_props || !play || !strerror) {
      error = QStringLiteral("libcanberra.so.0 lacks a function");
      create = nullptr;
    }
  }

  bool loaded() const { return create != nullptr; }

  static const Canberra& get() {
    static const Canberra canberra;  // made once, by the first caller of any thread
    return canberra;
  }
};

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

struct CanberraSoundPlayer::Context {
  ca_context* context = nullptr;
  ~Context() {
    if (context) Canberra::get().destroy(context);
  }
};

CanberraSoundPlayer::CanberraSoundPlayer(QString applicationName)
    : applicationName_(std::move(applicationName)) {}

CanberraSoundPlayer::~CanberraSoundPlayer() = default;

bool CanberraSoundPlayer::play(const QString& sound, QString* error) {
  const bool is_file = QDir::isAbsolutePath(sound);
  if (sound.isEmpty() || (is_file && !QFile::exists(sound)))
    return fail(error, QStringLiteral("no sound file %1").arg(sound));
  const Canberra& ca = Canberra::get();
  if (!ca.loaded()) return fail(error, QStringLiteral("no sound library: %1").arg(ca.error));
  if (!context_) {
    auto made = std::make_unique<Context>();
    int code = ca.create(&made->context);
    if (code == CA_SUCCESS) {
      code = ca.change_props(made->context, CA_PROP_APPLICATION_NAME, applicationName_.toUtf8().constData(),
                             nullptr);
    }
    if (code != CA_SUCCESS) {
      return fail(error, QStringLiteral("no sound context: %1").arg(QString::fromUtf8(ca.strerror(code))));
    }
    context_ = std::move(made);
  }
  // A name is looked up in the desktop's sound theme (falling back along the name's parts, as
  // the sound naming rules say).
  const int code = is_file
                       ? ca.play(context_->context, 0, CA_PROP_MEDIA_FILENAME,
                                 QFile::encodeName(sound).constData(), nullptr)
                       : ca.play(context_->context, 0, CA_PROP_EVENT_ID, sound.toUtf8().constData(), nullptr);
  if (code != CA_SUCCESS) {
    return fail(error, QStringLiteral("cannot play %1: %2").arg(sound, QString::fromUtf8(ca.strerror(code))));
  }
  return true;
}

}  // namespace platform
