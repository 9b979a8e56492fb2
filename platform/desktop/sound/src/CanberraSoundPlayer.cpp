#include "platform/desktop/CanberraSoundPlayer.h"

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

bool CanberraSoundPlayer::play(const QString& file, QString* error) {
  if (!QFile::exists(file)) return fail(error, QStringLiteral("no sound file %1").arg(file));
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
  const int code = ca_context_play(context_->context, 0, CA_PROP_MEDIA_FILENAME,
                                   QFile::encodeName(file).constData(), nullptr);
  if (code != CA_SUCCESS) {
    return fail(error, QStringLiteral("cannot play %1: %2").arg(file, QString::fromUtf8(ca_strerror(code))));
  }
  return true;
}

}  // namespace platform
