// User and device records: merges, the null user, derived names and device types.

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinDeviceInformation.h>
#include <Vorn/PelorinUser.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Builds user and device records from plain values and checks the names, flags and types derived
// from them. person() gives a baseline user whose handle and server identifier follow from the
// number, so 5 gives handle5 and server-5; tests change single fields and merge the result into a
// stored user. Device types and display names come from a table, and host names are tried around
// their length limits.
PelorinUser::Init person(uint32_t id, const QString& name) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  init.handle = QStringLiteral("handle%1").arg(id);
  init.meta_id = QStringLiteral("server-%1").arg(id);
  init.swagger = true;
  return init;
}

TEST(UserRecord, mergeKeepsIdentityFavouriteAndWhatANewerRecordLacks) {
  auto init = person(5, QStringLiteral("Ada Lovelace"));
  init.ghost_code = QStringLiteral("CODE");
  init.ghost_invitation_url = QStringLiteral("https://invite.example/CODE");
  init.phone_number = QStringLiteral("+15551234567");
  PelorinUser stored(init);
  stored.setFavorite(true);

  auto ghost = person(5, QStringLiteral("ada@example.org"));
  ghost.meta_id = QStringLiteral("another");
  ghost.ghost = true;
  ghost.status = true;
  ghost.handle = QStringLiteral("ada");
  ghost.swagger = false;
  // The first report is a ghost that goes by an address. Handle, status and the ghost and swagger
  // flags are taken from it; the stored name and server identifier stay, and the codes and phone
  // number stay because the report has none.
  stored.updateWithUser(PelorinUser(ghost));
  EXPECT_EQ(stored.fullname(), QStringLiteral("Ada Lovelace")) << "a ghost record does not rename";
  EXPECT_TRUE(stored.ghost());
  EXPECT_TRUE(stored.status());
  EXPECT_FALSE(stored.swagger());
  EXPECT_EQ(stored.handle(), QStringLiteral("ada"));
  EXPECT_EQ(stored.ghost_code(), QStringLiteral("CODE"));
  EXPECT_EQ(stored.ghost_invitation_url(), QStringLiteral("https://invite.example/CODE"));
  EXPECT_EQ(stored.phone_number(), QStringLiteral("+15551234567"));
  EXPECT_EQ(stored.meta_id(), QStringLiteral("server-5"));
  EXPECT_TRUE(stored.favorite());

  auto renamed = person(5, QStringLiteral("Ada King"));
  renamed.ghost_code = QStringLiteral("NEW");
  renamed.deleted = true;
  // This report is no ghost, so its name does replace the old one, and a code that is present
  // replaces CODE.
  stored.updateWithUser(PelorinUser(renamed));
  EXPECT_EQ(stored.fullname(), QStringLiteral("Ada King"));
  EXPECT_EQ(stored.ghost_code(), QStringLiteral("NEW"));
  EXPECT_TRUE(stored.deleted());
  EXPECT_FALSE(stored.ghost());
}

// Each call builds its own object, so two placeholders do not share later changes. Identifier 0
// must not pass for the own user.
TEST(UserRecord, nullUserIsANewUnknownEveryTime) {
  auto a = PelorinUser::initNullUser();
  auto b = PelorinUser::initNullUser();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->id_(), 0u);
  EXPECT_EQ(a->fullname(), QStringLiteral("Unknown"));
  EXPECT_TRUE(a->deleted());
  EXPECT_TRUE(a->ghost());
  EXPECT_FALSE(a->status());
  EXPECT_TRUE(a->ghost_code().isNull());
  EXPECT_FALSE(a->is_self());
}

// The name is handed back as it was written, spaces in the phone number included. A name that is
// neither an address nor a number gives null, not an empty text.
TEST(UserRecord, ghostIdentifierIsTheNameWhenItIsAnAddressOrNumber) {
  EXPECT_EQ(PelorinUser(person(1, QStringLiteral("ada@example.org"))).ghost_identifier(),
            QStringLiteral("ada@example.org"));
  EXPECT_EQ(PelorinUser(person(1, QStringLiteral("+1 650 253 0000"))).ghost_identifier(),
            QStringLiteral("+1 650 253 0000"));
  EXPECT_TRUE(PelorinUser(person(1, QStringLiteral("Ada"))).ghost_identifier().isNull());
}

TEST(UserRecord, onlyTheSignedInUserCanBeRenamedAndEqualityFollowsTheIdentifier) {
  PelorinUser user(person(3, QStringLiteral("Grace")));
  user.setFullname(QStringLiteral("Other"));
  EXPECT_EQ(user.fullname(), QStringLiteral("Grace")) << "nobody is signed in, so this is not the own user";
  EXPECT_TRUE(user == PelorinUser(person(3, QStringLiteral("Someone"))));
  EXPECT_FALSE(user == PelorinUser(person(4, QStringLiteral("Grace"))));
  user.setFavorite(true);
  // Only the end is compared, as the text before it is not fixed here. No status was set, so the
  // user reads as offline.
  EXPECT_TRUE(user.description().endsWith(
      QStringLiteral(": 3: normal Grace (handle3): is favorite, is swagger, offline>")))
      << user.description().toStdString();
}

struct DeviceCase {
  const char* name;
  const char* os;
  const char* model;
  PelorinDeviceType type;
  const char* display;
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.os << " " << c.model << " " << c.name; }

class DeviceTypeTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceTypeTest, typeAndDisplayNameFollowOsModelAndStoredName) {
  const DeviceCase& c = GetParam();
  auto device = PelorinDevice::deviceWithId(QStringLiteral("id"), QString::fromUtf8(c.name),
                                            QString::fromUtf8(c.os), QString::fromUtf8(c.model));
  EXPECT_EQ(device->type(), c.type);
  EXPECT_EQ(device->name(), QString::fromUtf8(c.display));
  // The derived name does not overwrite the stored one, which must stay readable as it was given.
  EXPECT_EQ(device->meta_name(), QString::fromUtf8(c.name));
}

// A stored name that is just an identifier like this one gives way to a default name chosen by the
// device type.
constexpr const char kUuid[] = "3f2b8c1e-0a4d-4e6f-9b1c-2d3e4f5a6b7c";

// The OS text picks the type and is matched with its case, so macosx gives Other; for MacOSX and
// iOS the model decides further. A name holding one identifier, even in capitals and after other
// text, is replaced, while the name holding two is shown as stored.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTypeTest,
    ::testing::Values(DeviceCase{kUuid, "MacOSX", "MacBookPro11,1", PelorinDeviceTypeMacBook, "My MacBook"},
                      DeviceCase{kUuid, "MacOSX", "iMac14,2", PelorinDeviceTypeMac, "My Mac"},
                      DeviceCase{kUuid, "iOS", "iPad4,1", PelorinDeviceTypeiPad, "My iPad"},
                      DeviceCase{kUuid, "iOS", "iPod5,1", PelorinDeviceTypeiPod, "My iPod"},
                      DeviceCase{kUuid, "iOS", "iPhone6,2", PelorinDeviceTypeiPhone, "My iPhone"},
                      DeviceCase{kUuid, "Android", "", PelorinDeviceTypeAndroid, "My Mobile"},
                      DeviceCase{kUuid, "Windows", "", PelorinDeviceTypeWindows, "My Computer"},
                      DeviceCase{kUuid, "Linux", "x86_64", PelorinDeviceTypeLinux, "My Computer"},
                      DeviceCase{kUuid, "BeOS", "", PelorinDeviceTypeOther, "Unknown"},
                      DeviceCase{kUuid, "macosx", "MacBook", PelorinDeviceTypeOther, "Unknown"},
                      DeviceCase{"Ada's laptop", "Linux", "", PelorinDeviceTypeLinux, "Ada's laptop"},
                      DeviceCase{"box 3F2B8C1E-0A4D-4E6F-9B1C-2D3E4F5A6B7C", "Linux", "",
                                 PelorinDeviceTypeLinux, "My Computer"},
                      DeviceCase{
                          "3f2b8c1e-0a4d-4e6f-9b1c-2d3e4f5a6b7c 3f2b8c1e-0a4d-4e6f-9b1c-2d3e4f5a6b7d",
                          "Linux", "", PelorinDeviceTypeLinux,
                          "3f2b8c1e-0a4d-4e6f-9b1c-2d3e4f5a6b7c 3f2b8c1e-0a4d-4e6f-9b1c-2d3e4f5a6b7d"}));

// Fewer than two characters give Unknown. 64 characters pass whole, and 100 are cut to 63.
TEST(DeviceInformation, hostNamesAreCutToTheirLimitOnWholeCharacters) {
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(QStringLiteral("a")), QStringLiteral("Unknown"));
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(QString()), QStringLiteral("Unknown"));
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(QStringLiteral("ab")), QStringLiteral("ab"));
  const QString kept(64, QLatin1Char('k'));
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(kept), kept);
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(QString(100, QLatin1Char('x'))),
            QString(63, QLatin1Char('x')));

  // The 63rd character is a face outside the basic plane (two UTF-16 units).
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 73 characters in 74 units. The cut keeps 63 characters, which are 64 units here; a cut at 63
  // units would split the face in half.
  const QString name = QString(62, QLatin1Char('a')) + face + QString(10, QLatin1Char('b'));
  const QString cut = PelorinDeviceInformation::deviceNameFromHostName(name);
  EXPECT_EQ(cut, QString(62, QLatin1Char('a')) + face);
  // A lone surrogate has no UTF-8 form and would come back as a replacement character, so the
  // round trip would differ.
  EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut) << "the cut leaves no lone surrogate";

  // A letter with its combining accent counts as one character.
  const QString accented = QString::fromUtf8("e\xCC\x81");
  QString long_accented;
  for (int i = 0; i < 70; ++i) long_accented += accented;
  // 70 accented letters of two units each go in and 63 are kept, so the size is 126 units.
  EXPECT_EQ(PelorinDeviceInformation::deviceNameFromHostName(long_accented).size(), 63 * 2);
}

// These read the machine the tests run on, so no exact text can be expected; two characters is
// also the shortest host name kept above.
TEST(DeviceInformation, thisMachineHasANameAndAModel) {
  EXPECT_GE(PelorinDeviceInformation::deviceName().size(), 2);
  EXPECT_FALSE(PelorinDeviceInformation::deviceModel().isEmpty());
}

}  // namespace
