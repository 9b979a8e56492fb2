// The records of the recipient search: what each kind of candidate is named, ranked and pictured
// as, the address filter, and which rows and tokens count as the same recipient.

#include <PelorinSend/PelorinSearchPersonResult.h>
#include <PelorinSend/PelorinSearchResultCell.h>
#include <PelorinSend/PelorinSearchRowModel.h>

#include "SendTestSupport.h"

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinUser.h>

#include <PelorinApp/PAFunctions.h>

#include <QBuffer>

namespace {

using send_test::AddressBookScope;
using send_test::person;

std::shared_ptr<PelorinUser> user(uint32_t id, const QString& name, bool favorite = false,
                                  bool contact = false, bool ghost = false) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  init.swagger = contact;
  init.ghost = ghost;
  auto u = PelorinUser::create(init);
  u->setFavorite(favorite);
  return u;
}

// A person result is built from a snapshot and an index, so the order of `people` here decides
// which index a test must pass.
std::shared_ptr<const platform::AddressBookSnapshot> snapshotOf(
    std::vector<platform::AddressBookPerson> people) {
  return std::make_shared<const platform::AddressBookSnapshot>(std::move(people));
}

// Every pixel has the same colour, so a test may sample any point of the picture, even after
// scaling, and still compare exactly.
QByteArray png(const QColor& colour) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  // The buffer writes through the pointer into `bytes`, which is therefore declared first and
  // outlives it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The user ranks add up: 6 for a user, 10 more for a favourite and 6 more for a contact, which
// gives 12, 16 and, with both, 6 + 10 + 6 = 22. A device at 20 falls between a favourite contact
// and a plain favourite, and an address book person at 5 stays below them all.
TEST(SearchPersonResult, ranksNamesAndAddressesEachKind) {
  AddressBookScope scope;
  struct Case {
    const char* what;
    std::shared_ptr<PelorinSearchPersonResult> result;
    int64_t rank;
    QString name;
  };
  // The cases below refer to these people by index. Index 2 has neither name and must come out as
  // "Unknown", while a single name must carry no stray space.
  const auto book =
      snapshotOf({person("Ada", "Lovelace"), person("", "Hopper"), person("", ""), person("Kurt", "")});
  const Case cases[] = {
      {"favourite contact",
       PelorinSearchPersonResult::personWithPelorinUser(user(1, "Fay", true, true), nullptr), 22, "Fay"},
      {"contact", PelorinSearchPersonResult::personWithPelorinUser(user(2, "Cy", false, true), nullptr), 12,
       "Cy"},
      {"favourite only", PelorinSearchPersonResult::personWithPelorinUser(user(3, "Flo", true), nullptr), 16,
       "Flo"},
      {"neither", PelorinSearchPersonResult::personWithPelorinUser(user(4, "Ned"), nullptr), 6, "Ned"},
      {"device",
       PelorinSearchPersonResult::personWithDevice(PelorinDevice::deviceWithId("d1", "Desk", "Linux", "PC"),
                                                   nullptr),
       20, "Desk"},
      {"both names", PelorinSearchPersonResult::personWithABPerson(book, 0, nullptr), 5, "Ada Lovelace"},
      {"last name only", PelorinSearchPersonResult::personWithABPerson(book, 1, nullptr), 5, "Hopper"},
      {"no name", PelorinSearchPersonResult::personWithABPerson(book, 2, nullptr), 5, "Unknown"},
      {"first name only", PelorinSearchPersonResult::personWithABPerson(book, 3, nullptr), 5, "Kurt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result->rank(), c.rank) << c.what;
    EXPECT_EQ(c.result->fullname(), c.name) << c.what;
  }
}

// Four addresses go in and three come out in their old order. Only x123 is dropped: the upper-case
// domain does not match by case, and facebook.com alone is not the proxy domain.
TEST(SearchPersonResult, keepsOnlyAddressesOutsideTheProxyMailDomainCaseSensitively) {
  EXPECT_EQ(PelorinSearchPersonResult::usableEmails({"ann@example.org", "x123@proxymail.facebook.com",
                                                     "y@PROXYMAIL.FACEBOOK.COM", "z@facebook.com"}),
            (QStringList{"ann@example.org", "y@PROXYMAIL.FACEBOOK.COM", "z@facebook.com"}));
}

TEST(SearchPersonResult, picturesComeFromThePhotoElseInitialsAndDevicesByType) {
  AddressBookScope scope;
  auto withPhoto = person("Red", "Photo");
  withPhoto.photo_data = png(Qt::red);
  auto badPhoto = person("Bad", "Photo");
  // The bytes are present but cannot be decoded, so the fallback has to depend on the decoding and
  // not on whether there is photo data.
  badPhoto.photo_data = "not an image";
  const auto book = snapshotOf({withPhoto, badPhoto});
  const QImage photo = PelorinSearchPersonResult::personWithABPerson(book, 0, nullptr)->avatar();
  ASSERT_FALSE(photo.isNull());
  // The middle is computed from the picture's own size, so the check holds whatever size the
  // avatar is given.
  EXPECT_EQ(photo.pixelColor(photo.width() / 2, photo.height() / 2), QColor(Qt::red));
  const QImage initials = PelorinSearchPersonResult::personWithABPerson(book, 1, nullptr)->avatar();
  EXPECT_EQ(initials.size(), QSize(256, 256)) << "an undecodable photo gives the initials picture";
}

TEST(SearchPersonResult, devicesArePicturedByTheirKind) {
  // The picture of the result and the small one beside the device's name in its row.
  struct Case {
    const char* os;
    const char* model;
    const char* avatar;
    const char* icon;
  };
  const Case cases[] = {
      {"MacOSX", "MacBookPro", "send-icon-device-mac-avatar", "send-icon-device-mac"},
      {"Linux", "PC", "send-icon-device-linux-avatar", "send-icon-device-linux"},
      {"Windows", "PC", "send-icon-device-windows-avatar", "send-icon-device-windows"},
      {"Android", "Pixel", "send-icon-device-android-avatar", "send-icon-device-android"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    const auto result = PelorinSearchPersonResult::personWithDevice(
        PelorinDevice::deviceWithId("d", "D", c.os, c.model), nullptr);
    const QImage avatar = result->avatar();
    // Two null images compare equal, so without this check a picture missing under that name would
    // pass the comparison that follows.
    EXPECT_FALSE(avatar.isNull());
    EXPECT_EQ(avatar, PAFunctions::imageNamed(c.avatar));
    PelorinSearchResultCell cell;
    cell.setModel(PelorinSearchRowModel::rowModelWithSearchPersonResult(*result));
    EXPECT_EQ(cell.typeIcon(), c.icon);
    // The cell hands out only a name, so this makes sure a picture can really be loaded under it.
    EXPECT_FALSE(PAFunctions::imageNamed(c.icon).isNull());
  }
}

// A ghost's full name is an email address, and that text is what is looked up among the people's
// addresses. A match replaces both name and picture; without one the address stays as the name.
TEST(SearchPersonResult, aGhostTakesTheNameAndPictureOfTheAddressBookPersonOfItsExactAddress) {
  auto ada = person("Ada", "Lovelace", {"ada@example.org"});
  ada.photo_data = png(Qt::blue);
  AddressBookScope scope(PelorinAddressBookConsent::suggestions, {person("Al", "Prefix", {"al@x.com"}), ada,
                                                                  person("", "Only", {"only@example.org"})});
  const auto found = PelorinSearchPersonResult::personWithPelorinUser(
      user(7, "ada@example.org", false, false, true), nullptr);
  EXPECT_EQ(found->fullname(), "Ada Lovelace");
  EXPECT_EQ(found->avatar().pixelColor(4, 4), QColor(Qt::blue));
  EXPECT_EQ(PelorinSearchPersonResult::personWithPelorinUser(user(8, "only@example.org", false, false, true),
                                                             nullptr)
                ->fullname(),
            "Only");
  EXPECT_EQ(PelorinSearchPersonResult::personWithPelorinUser(user(9, "al@x.co", false, false, true), nullptr)
                ->fullname(),
            "al@x.co")
      << "a shorter address is another address";

  // Consent is withdrawn on the access object already installed, so the same ghost that was just
  // named Ada Lovelace now keeps its address.
  scope.access->setConsent(PelorinAddressBookConsent::denied);
  EXPECT_EQ(PelorinSearchPersonResult::personWithPelorinUser(user(7, "ada@example.org", false, false, true),
                                                             nullptr)
                ->fullname(),
            "ada@example.org")
      << "without leave the address book is not read";
}

// The name decides only when the two results have no identifier of the same kind to compare. As u1
// equals `a` by name but differs from u2 of the same name, equality here must not be used as if it
// were transitive.
TEST(SearchPersonResult, equalByUserElseDeviceElseFullName) {
  AddressBookScope scope;
  const auto book = snapshotOf({person("Sam", "Same", {"a@x.org"}), person("Sam", "Same", {"b@x.org"})});
  auto a = PelorinSearchPersonResult::personWithABPerson(book, 0, nullptr);
  auto b = PelorinSearchPersonResult::personWithABPerson(book, 1, nullptr);
  EXPECT_TRUE(a->isEqual(*b)) << "two people of one name are one candidate";
  auto u1 = PelorinSearchPersonResult::personWithPelorinUser(user(1, "Sam Same"), nullptr);
  auto u1again = PelorinSearchPersonResult::personWithPelorinUser(user(1, "Renamed"), nullptr);
  auto u2 = PelorinSearchPersonResult::personWithPelorinUser(user(2, "Sam Same"), nullptr);
  // Identifier 1 on both sides outweighs the different names.
  EXPECT_TRUE(u1->isEqual(*u1again));
  EXPECT_FALSE(u1->isEqual(*u2)) << "two users are compared by identifier";
  EXPECT_TRUE(u1->isEqual(*a)) << "a user and a person fall back to the name";
}

TEST(SearchRowModel, destinationsAndEquality) {
  AddressBookScope scope;
  const auto book = snapshotOf({person("Two", "Mails", {"one@x.org", "two@x.org"})});
  const auto result = PelorinSearchPersonResult::personWithABPerson(book, 0, nullptr);
  const auto second = PelorinSearchRowModel::rowModelWithSearchPersonResult(*result, 1);
  ASSERT_TRUE(std::holds_alternative<QString>(second.destination()));
  EXPECT_EQ(std::get<QString>(second.destination()), "two@x.org");
  EXPECT_EQ(second.fullname(), "Two Mails");
  EXPECT_EQ(second.user(), nullptr);
  // The row made from a bare address knows nothing of "Two Mails"; the destination alone decides.
  EXPECT_TRUE(second.isEqual(PelorinSearchRowModel::rowModelWithEmail("two@x.org")));
  EXPECT_FALSE(second.isEqual(PelorinSearchRowModel::rowModelWithEmail("TWO@x.org")))
      << "addresses by exact text";

  const auto none1 = PelorinSearchRowModel::rowModelWithSearchPersonResult(*result);
  const auto none2 = PelorinSearchRowModel::rowModelWithSearchPersonResult(*result);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none1.destination()));
  EXPECT_FALSE(none1.isEqual(none2)) << "rows without a destination are never the same recipient";
  // Such a row does not even equal itself, so looking it up in a list through isEqual can never
  // find it.
  EXPECT_FALSE(none1.isEqual(none1));

  const auto bea = user(5, "Bea", true, true);
  const auto fromSearch = PelorinSearchRowModel::rowModelWithSearchPersonResult(
      *PelorinSearchPersonResult::personWithPelorinUser(bea, nullptr));
  // Both rows hold user 5, so the other name and the missing flags make no difference.
  EXPECT_TRUE(fromSearch.isEqual(PelorinSearchRowModel::rowModelWithUser(user(5, "Bea again"))));
  // A user and an address are different kinds of destination and do not match, even when the
  // address text is the user's name.
  EXPECT_FALSE(fromSearch.isEqual(PelorinSearchRowModel::rowModelWithEmail("Bea")));

  const auto device = PelorinDevice::deviceWithId("d9", "Phone", "Android", "Pixel");
  const auto deviceRow = PelorinSearchRowModel::rowModelWithSearchPersonResult(
      *PelorinSearchPersonResult::personWithDevice(device, nullptr));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PelorinDevice>>(deviceRow.destination()));
  // Devices compare by their identifier "d9", as users do, and the new name is ignored.
  EXPECT_TRUE(deviceRow.isEqual(
      PelorinSearchRowModel::rowModelWithSearchPersonResult(*PelorinSearchPersonResult::personWithDevice(
          PelorinDevice::deviceWithId("d9", "Renamed", "Android", "Pixel"), nullptr))));
  EXPECT_FALSE(deviceRow.isEqual(fromSearch));
}

}  // namespace
