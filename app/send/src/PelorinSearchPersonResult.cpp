/*
 * Builds search results from three sources: an address-book card, a user, or a device. Each
 * factory sets the delegate and a base rank first, so a missing source still gives a usable
 * object, only without name and picture. Pictures are stored as closures that run when the avatar
 * is first asked for, and these decode card photos through the size-limited decoder here. A user
 * without an account borrows name and photo from a matching card, and falls back to its own when
 * the card has none.
 */
#include <PelorinSend/PelorinSearchPersonResult.h>

#include "PelorinSearchPicture.h"

#include <PelorinSend/PelorinAddressBookManager.h>

#include <platform/desktop/AddressBook.h>

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace {

// Addresses the social network hands out in place of its users' own: nobody reads them.
const QString proxy_mail_domain = QStringLiteral("@proxymail.facebook.com");

// Ranks are sums: a user that is both favorite() and swagger() gets 6 + 10 + 6 = 22, more than a
// device's 20, while one bonus alone gives 16 or 12. Changing one number can therefore reorder
// whole groups.
constexpr int64_t person_address_book_rank = 5;
constexpr int64_t user_rank = 6;
constexpr int64_t favorite_rank_bonus = 10;
constexpr int64_t contact_rank_bonus = 6;
constexpr int64_t device_rank = 20;

// Photos are drawn 24 px round (48 at a device pixel ratio of 2); larger decodes waste memory.
constexpr int photo_edge = 48;
// A photo decodes into at most this many megabytes, whatever its header claims.
constexpr int photo_allocation_limit_mb = 16;

// Types not listed get the default picture, so a device of a new type still has a name to load.
QString deviceAvatarName(PelorinDeviceType type) {
  switch (type) {
    case PelorinDeviceTypeAndroid:
      return QStringLiteral("send-icon-device-android-avatar");
    case PelorinDeviceTypeiPad:
    case PelorinDeviceTypeiPhone:
      return QStringLiteral("send-icon-device-ios-avatar");
    case PelorinDeviceTypeMac:
    case PelorinDeviceTypeMacBook:
      return QStringLiteral("send-icon-device-mac-avatar");
    case PelorinDeviceTypeWindows:
      return QStringLiteral("send-icon-device-windows-avatar");
    case PelorinDeviceTypeLinux:
      return QStringLiteral("send-icon-device-linux-avatar");
    default:
      return QStringLiteral("send-icon-device-default-avatar");
  }
}

}  // namespace

// The dimensions are asked for before the pixels, so that the reader can be told to scale while it
// decodes. The limit and the scaled size must both be set before read().
QImage pelorinDecodePhoto(const QByteArray& data) {
  if (data.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(photo_allocation_limit_mb);
  const QSize size = reader.size();
  // The shorter side becomes 48 and the longer one keeps the proportion: 400 x 300 decodes to 64 x
  // 48, enough to fill a circle of 48. A photo within 48 x 48 keeps its size.
  if (size.isValid() && (size.width() > photo_edge || size.height() > photo_edge))
    reader.setScaledSize(size.scaled(photo_edge, photo_edge, Qt::KeepAspectRatioByExpanding));
  return reader.read();
}

// Keeps the order of the card, so an address index used elsewhere counts positions in this
// filtered list, not on the card.
QStringList PelorinSearchPersonResult::usableEmails(const QStringList& emails) {
  QStringList usable;
  for (const QString& email : emails)
    if (!email.contains(proxy_mail_domain)) usable.append(email);
  return usable;
}

// Counts without building the list. Its test must stay the same as the one in usableEmails(), or
// counts and indexes would disagree.
qsizetype PelorinSearchPersonResult::usableEmailCount(const QStringList& emails) {
  return std::count_if(emails.begin(), emails.end(),
                       [](const QString& email) { return !email.contains(proxy_mail_domain); });
}

// The result is never empty: "Ada" and "Byron" give "Ada Byron", one name alone is returned
// without a space, and two empty ones give the placeholder.
QString PelorinSearchPersonResult::addressBookName(const QString& first, const QString& last) {
  if (!first.isEmpty() && !last.isEmpty()) return first + QLatin1Char(' ') + last;
  if (!first.isEmpty()) return first;
  if (!last.isEmpty()) return last;
  return QStringLiteral("Unknown");
}

// `person` is an index into the snapshot's people, meaningful only together with that snapshot. A
// null snapshot or an index past the end returns early with just the delegate and the rank set.
std::shared_ptr<PelorinSearchPersonResult> PelorinSearchPersonResult::personWithABPerson(
    const std::shared_ptr<const platform::AddressBookSnapshot>& snapshot, uint32_t person,
    PelorinSearchController* delegate) {
  auto result = std::make_shared<PelorinSearchPersonResult>();
  result->delegate_ = delegate;
  result->rank_ = person_address_book_rank;
  if (!snapshot || person >= snapshot->people().size()) return result;
  const platform::AddressBookPerson& p = snapshot->people()[person];
  result->fullname_ = addressBookName(p.first_name, p.last_name);
  result->emails_ = usableEmails(p.emails);
  const QString name = result->fullname_;
  if (p.hasPhoto()) {
    // The closure holds the snapshot itself, so the index still names the same card when the photo
    // is drawn much later. A photo that does not decode gives way to the initials.
    result->picture_ = std::make_shared<PelorinSearchPicture>([snapshot, person, name] {
      QImage photo = pelorinDecodePhoto(snapshot->photoData(snapshot->people()[person]));
      return photo.isNull() ? PelorinSearchPicture::initialsAvatar(name) : photo;
    });
  } else {
    result->picture_ = PelorinSearchPicture::ofInitials(name);
  }
  return result;
}

// Works in two steps: the user's own name and avatar are set first, and only for a ghost() user
// are they then replaced by those of a matching card. Each early return thus leaves a complete
// result behind.
std::shared_ptr<PelorinSearchPersonResult> PelorinSearchPersonResult::personWithPelorinUser(
    const std::shared_ptr<PelorinUser>& user, PelorinSearchController* delegate) {
  auto result = std::make_shared<PelorinSearchPersonResult>();
  result->delegate_ = delegate;
  result->user_ = user;
  result->rank_ = user_rank;
  if (!user) return result;
  if (user->favorite()) result->rank_ += favorite_rank_bonus;
  if (user->swagger()) result->rank_ += contact_rank_bonus;
  result->fullname_ = user->fullname();
  // The avatar is fetched when the picture is made, not here, so after an invalidate() the next
  // drawing asks the user again.
  result->picture_ = std::make_shared<PelorinSearchPicture>([user] { return user->avatar(); });
  if (!user->ghost()) return result;
  // An invited person without an account is named by the address it was invited with: show
  // the address-book person of that address instead.
  const auto match = PelorinAddressBookManager::sharedInstance()->matchForContact(user->fullname());
  if (!match) return result;
  const platform::AddressBookPerson& person = match->snapshot->people()[match->person];
  const QString name = PelorinAddressBookManager::nameOfPerson(person);
  if (!name.isEmpty()) result->fullname_ = name;
  if (person.hasPhoto()) {
    // Replaces the picture set above. The user is captured too, because its avatar is the fallback
    // when the card's photo does not decode.
    result->picture_ =
        std::make_shared<PelorinSearchPicture>([snapshot = match->snapshot, index = match->person, user] {
          QImage photo = pelorinDecodePhoto(snapshot->photoData(snapshot->people()[index]));
          return photo.isNull() ? user->avatar() : photo;
        });
  }
  return result;
}

// A null device still gives a result with the device rank and the current user, but with no name
// and no picture.
std::shared_ptr<PelorinSearchPersonResult> PelorinSearchPersonResult::personWithDevice(
    const std::shared_ptr<PelorinDevice>& device, PelorinSearchController* delegate) {
  auto result = std::make_shared<PelorinSearchPersonResult>();
  result->delegate_ = delegate;
  result->device_ = device;
  result->rank_ = device_rank;
  result->user_ = PelorinUserManager::sharedInstance()->me();
  if (!device) return result;
  result->fullname_ = device->name();
  result->picture_ = PelorinSearchPicture::ofImageNamed(deviceAvatarName(device->type()));
  return result;
}

// The first call may decode a photo or draw initials. A result without a picture gives a null
// image.
QImage PelorinSearchPersonResult::avatar() const { return picture_ ? picture_->image() : QImage(); }

bool PelorinSearchPersonResult::isEqual(const PelorinSearchPersonResult& other) const {
  if (user_ && other.user_) return user_->isEqual(*other.user_);
  if (device_ && other.device_) return device_->isEqual(*other.device_);
  return fullname_ == other.fullname_;
}

QString PelorinSearchPersonResult::description() const {
  return QStringLiteral("<PelorinSearchPersonResult %1> name: %2\nuser: %3\nemails: %4\nrank: %5")
      .arg(QString::asprintf("%p", static_cast<const void*>(this)), fullname_,
           user_ ? user_->description() : QStringLiteral("(null)"), emails_.join(QStringLiteral(", ")))
      .arg(rank_);
}
