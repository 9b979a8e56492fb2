/*
 * Makes pictures on demand and keeps them, together with a process-wide store of initials
 * pictures. A picture runs its maker once and repeats that only after an invalidate(); the round
 * form is derived from the result and kept for one diameter.
 */
#include "PelorinSearchPicture.h"

#include <PelorinApp/PAFunctions.h>

#include <QHash>
#include <QThread>

#include <QCoreApplication>
#include <list>

namespace {

// Initials pictures are 256 x 256 (256 KB each): keep the recently drawn ones only.
constexpr std::size_t initials_cache_size = 64;

// Ordered by last use, so the entry to drop is at the back.
struct InitialsCache {
  std::list<std::pair<QString, QImage>> entries;  // most recent first
};

InitialsCache& initialsCache() {
  static InitialsCache cache;
  return cache;
}

}  // namespace

QImage PelorinSearchPicture::image() {
  Q_ASSERT(!QCoreApplication::instance() ||
           QThread::currentThread() == QCoreApplication::instance()->thread());
  if (!made_) {
    image_ = maker_ ? maker_() : QImage();
    made_ = true;
  }
  return image_;
}

QImage PelorinSearchPicture::roundImage(double diameter) {
  // Only one diameter is kept: asking in turn for 24 and 48 redraws each time.
  if (round_.isNull() || round_diameter_ != diameter || !made_) {
    const QImage source = image();
    round_ = PAFunctions::makeRoundAvatar(source, diameter, 0, Qt::white, 0);
    round_diameter_ = diameter;
  }
  return round_;
}

QImage PelorinSearchPicture::initialsAvatar(const QString& fullname) {
  InitialsCache& cache = initialsCache();
  // The key is the initials, not the name: two names with the same initials share the picture
  // drawn for the first.
  const QString initials = PAFunctions::initialsFor(fullname);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->first == initials) {
      // Splicing moves the node without copying it, so `it` stays valid for the return below.
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return it->second;
    }
  }
  QImage image = PAFunctions::makeAvatarFor(fullname);
  cache.entries.emplace_front(initials, image);
  // Adding a 65th entry drops the least recently used one.
  if (cache.entries.size() > initials_cache_size) cache.entries.pop_back();
  return image;
}

void PelorinSearchPicture::dropInitialsAvatars() { initialsCache().entries.clear(); }

std::shared_ptr<PelorinSearchPicture> PelorinSearchPicture::ofInitials(const QString& fullname) {
  return std::make_shared<PelorinSearchPicture>([fullname] { return initialsAvatar(fullname); });
}

std::shared_ptr<PelorinSearchPicture> PelorinSearchPicture::ofImageNamed(const QString& name) {
  return std::make_shared<PelorinSearchPicture>([name] { return PAFunctions::imageNamed(name); });
}
