#include "platform/desktop/CanberraSoundPlayer.h"

#include <QDir>
#include <QFile>

#include <canberra.h>

namespace platform {

struct CanberraSoundPlayer::Context {
  ca_context* context = nullptr;
  ~Context() {
    if (context) ca_context_destroy(context);
  }
};

namespace {

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer(QString applicationName)
    : applicationName_(std::move(applicationName)) {}

CanberraSoundPlayer::~CanberraSoundPlayer() = default;

bool CanberraSoundPlayer::play(const QString& sound, QString* error) {
  const bool is_file = QDir::isAbsolutePath(sound);
  if (sound.isEmpty() || (is_file && !QFile::exists(sound)))
    return fail(error, QStringLiteral("no sound file %1").arg(sound));
  if (!context_) {
    auto made = std::make_unique<Context>();
    int code = ca_context_create(&made->context);
    if (code == CA_SUCCESS) {
      code = ca_context_change_props(made->context, CA_PROP_APPLICATION_NAME,
                                     applicationName_.toUtf8().constData(), nullptr);
    }
    if (code != CA_SUCCESS) {
      return fail(error, QStringLiteral("no sound context: %1").arg(QString::fromUtf8(ca_strerror(code))));
    }
    context_ = std::move(made);
  }
  // A name is looked up in the desktop's sound theme (falling back along the name's parts, as
  // the sound naming rules say).
  const int code =
      is_file ? ca_context_play(context_->context, 0, CA_PROP_MEDIA_FILENAME,
                                QFile::encodeName(sound).constData(), nullptr)
              : ca_context_play(context_->context, 0, CA_PROP_EVENT_ID, sound.toUtf8().constData(), nullptr);
  if (code != CA_SUCCESS) {
    return fail(error, QStringLiteral("cannot play %1: %2").arg(sound, QString::fromUtf8(ca_strerror(code))));
  }
  return true;
}

}  // namespace platform
