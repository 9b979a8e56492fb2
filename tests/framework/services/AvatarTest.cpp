// The avatar manager: its sources in order (memory, core, disk, generated), the arrival of a
// picture, the own avatar, the initials picture and the cache file names.

#include "ExtraFixture.h"

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinUserManager.h>

#include <vorn/testing.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

namespace extra_test {
namespace {

// The background of a generated picture. The tests below take this colour in the corner as the
// sign that no real picture was found.
const QColor kBackground(202, 217, 223);

QImage solid(const QColor& color) {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Close to the colour, as JPEG leaves it.
bool near(const QColor& a, const QColor& b) {
  // Each channel may be off by at most 11: 244 passes for 255 and 243 does not.
  return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
         std::abs(a.blue() - b.blue()) < 12;
}

// Counts nearly white pixels too, as the edges of letters are smoothed. The background has a
// lightness of about 212, midway between 202 and 223, and so is not counted.
int whitePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).lightness() > 245 ? 1 : 0;
  return count;
}

// A record made by hand and not given to the user manager, for the tests that need no session.
std::shared_ptr<PelorinUser> user(uint32_t id, const QString& meta_id, const QString& fullname) {
  PelorinUser::Init init;
  init.id_ = id;
  init.meta_id = meta_id;
  init.fullname = fullname;
  return PelorinUser::create(init);
}

struct InitialsCase {
  const char* fullname;
  const char* initials;
};

class Initials : public ::testing::TestWithParam<InitialsCase> {};

TEST_P(Initials, takeTheFirstCharactersOfTheFirstTwoWords) {
  EXPECT_EQ(PelorinAvatarManager::initialsForName(QString::fromUtf8(GetParam().fullname)),
            QString::fromUtf8(GetParam().initials));
}

// Repeated and leading spaces make no empty words, and a third word is ignored. A mail address
// gives "@" and an empty name a single space. The last name begins with a character that takes two
// QChars and has to be kept whole.
INSTANTIATE_TEST_SUITE_P(Names, Initials,
                         ::testing::Values(InitialsCase{"Anna  Maria Smith", "AM"},
                                           InitialsCase{"Jean-Paul Sartre", "JS"}, InitialsCase{"plato", "p"},
                                           InitialsCase{" Lead Space", "LS"},
                                           InitialsCase{"ann@example.org", "@"}, InitialsCase{"", " "},
                                           InitialsCase{"\xF0\x9F\x98\x80 Smile", "\xF0\x9F\x98\x80S"}));

TEST(GeneratedAvatar, isAPaleSquareWithWhiteInitialsInItsMiddle) {
  const QImage named = PelorinAvatarManager::generateAvatarForUser(*user(7, "m7", "Wide Writer"));
  // Stops on a wrong size, because the pixels read below would lie outside a smaller picture.
  ASSERT_EQ(named.size(), QSize(120, 120));
  EXPECT_EQ(named.pixelColor(0, 0), kBackground);
  EXPECT_EQ(named.pixelColor(119, 119), kBackground);
  EXPECT_GT(whitePixels(named), 50);
  // The text sits in the middle: no white along the outer ten rows and columns.
  for (int i = 0; i < 120; ++i) {
    // Looks along one line near each edge, the third from the outside: 2 and 119 - 2 = 117.
    for (const QPoint p : {QPoint(i, 2), QPoint(i, 117), QPoint(2, i), QPoint(117, i)})
      ASSERT_NE(named.pixelColor(p).lightness(), 255) << p.x() << "," << p.y();
  }
  const QImage empty = PelorinAvatarManager::generateAvatarForUser(*user(8, "m8", ""));
  EXPECT_EQ(whitePixels(empty), 0);
}

TEST(AvatarCacheFiles, stayInsideTheCacheFolder) {
  auto manager = PelorinAvatarManager::sharedInstance();
  // canonicalPath() is empty for a folder that does not exist, so the next check also shows that
  // the manager has made its folder.
  const QString dir = QDir(manager->avatar_dir()).canonicalPath();
  ASSERT_FALSE(dir.isEmpty());
  EXPECT_EQ(QFileInfo(manager->pathForUser(*user(1, "abc_DEF-9", "A"))).fileName(),
            QStringLiteral("abc_DEF-9.jpg"));
  // Each of these ids has a character beyond letters, digits, "_" and "-", so it cannot serve as a
  // file name as it stands.
  for (const char* meta_id : {"../../escape", "a/b", "..", "x.jpg", "\xC3\xA9t\xC3\xA9"}) {
    const QFileInfo path(manager->pathForUser(*user(2, QString::fromUtf8(meta_id), "B")));
    EXPECT_EQ(path.absoluteDir().canonicalPath(), dir) << meta_id;
    // A name of 64 characters plus the four of ".jpg", whatever the length of the id.
    EXPECT_EQ(path.fileName().size(), 64 + 4) << meta_id;
  }
  // Without a meta id there is no cache file, and an empty path says so.
  EXPECT_TRUE(manager->pathForUser(*user(3, QString(), "C")).isEmpty());
}

// The folder is listed at the first look-up; what the manager writes and removes afterwards is
// found and forgotten without listing it again.
TEST(AvatarCacheFiles, aListedFolderFollowsWhatTheManagerWritesAndRemoves) {
  // Starts with a manager that has not listed the folder yet; otherwise the file saved by hand
  // below could be missed.
  PelorinAvatarManager::clearModel();
  auto manager = PelorinAvatarManager::sharedInstance();
  const auto before = user(21, "listed-before", "Bea Before");
  const auto later = user(22, "written-later", "Wes Later");
  const auto hashed = user(23, "needs/hashing", "Hal Hashed");
  // Saved past the manager and before the first look-up, so it can be found only through the
  // listing.
  ASSERT_TRUE(solid(Qt::green).save(manager->pathForUser(*before), "JPEG", 100));
  EXPECT_TRUE(near(manager->diskCacheAvatarForUser(*before).pixelColor(4, 4), Qt::green));
  // This look-up finds nothing, and the manager must not hold on to that answer once it writes the
  // file below.
  EXPECT_TRUE(manager->diskCacheAvatarForUser(*later).isNull());

  manager->writeUser(*later, solid(Qt::red));
  // This id contains a slash, so its file has another name than the id. Writing and looking up
  // have to arrive at the same one.
  manager->writeUser(*hashed, solid(Qt::blue));
  EXPECT_TRUE(near(manager->diskCacheAvatarForUser(*later).pixelColor(4, 4), Qt::red));
  EXPECT_TRUE(near(manager->diskCacheAvatarForUser(*hashed).pixelColor(4, 4), Qt::blue));
  // Written again: found once, the new picture.
  manager->writeUser(*later, solid(Qt::yellow));
  EXPECT_TRUE(near(manager->diskCacheAvatarForUser(*later).pixelColor(4, 4), Qt::yellow));

  for (const auto& each : {before, later, hashed}) {
    // Removal has to clear both the file and what the manager remembers of the folder, also for
    // the file it did not write itself.
    manager->removeDiskCacheForUser(*each);
    EXPECT_FALSE(QFileInfo::exists(manager->pathForUser(*each)));
    EXPECT_TRUE(manager->diskCacheAvatarForUser(*each).isNull()) << each->fullname().toStdString();
  }
  PelorinAvatarManager::clearModel();
}

class Avatars : public ExtraFixture {
 protected:
  void SetUp() override {
    ExtraFixture::SetUp();
    // The manager is shared by the whole process, so pictures remembered from an earlier test are
    // dropped before each one.
    PelorinAvatarManager::clearModel();
  }

  // Uploads a picture for `who` through a second state of the same service, as their own program would.
  void uploadAvatarElsewhere(const TestUser& who, const QImage& picture) {
    QTemporaryDir home;
    const std::string dir = home.path().toStdString();
    vorn_State* other = vorn_new(false, dir, dir, dir, true, 1 << 20);
    // An ASSERT in a helper leaves the helper only; the calling test goes on.
    ASSERT_EQ(vorn_login(other, who.email.toStdString(), who.password.toStdString(), {}, {}, {}, {}, {}), 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    EXPECT_EQ(vorn_update_avatar(other, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())),
              1);
    vorn_logout(other);
    // The state is freed before the function ends, while its temporary folder still exists.
    vorn_free(other);
  }
};

TEST_F(Avatars, theNullUserHasNone) {
  // The null user gets a null image and not a generated one, so a caller has to expect both.
  EXPECT_TRUE(PelorinAvatarManager::sharedInstance()->avatarForUser(*PelorinUser::initNullUser()).isNull());
}

TEST_F(Avatars, generatedFirstThenTheCoresPictureOnArrival) {
  const TestUser friend_ = addUser(QStringLiteral("Fran Friend"));
  const TestUser me = addUser(QStringLiteral("Mia Me"));
  ASSERT_EQ(vorn::testing::add_contact(core(), friend_.id, me.id), 1);
  ASSERT_EQ(login(me), 1);
  auto avatars = PelorinAvatarManager::sharedInstance();
  auto peer = PelorinUserManager::sharedInstance()->userWithId(friend_.id);
  ASSERT_TRUE(peer);

  const QImage first = avatars->avatarForUser(*peer);
  EXPECT_EQ(first.pixelColor(0, 0), kBackground);
  // A generated picture is not written to the cache, where it would later pass for a real one.
  EXPECT_FALSE(QFileInfo::exists(avatars->pathForUser(*peer)));

  // The core gets the picture now; the manager does not ask again until the core reports it.
  NotificationLog log({QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION)});
  uploadAvatarElsewhere(friend_, solid(Qt::red));
  // The upload is done but not yet polled, so the remembered picture has to come back unchanged.
  EXPECT_EQ(avatars->avatarForUser(*peer), first);
  pollCore();
  ASSERT_TRUE(waitUntil([&] { return log.count(QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION)) == 1; },
                        20s, "the new picture is announced once"));
  EXPECT_EQ(log.entries().front().notification.userInfo.value(QStringLiteral("id")).toUInt(), friend_.id);
  EXPECT_TRUE(near(avatars->avatarForUser(*peer).pixelColor(4, 4), Qt::red));
  const QImage on_disk(avatars->pathForUser(*peer));
  ASSERT_FALSE(on_disk.isNull());
  EXPECT_TRUE(near(on_disk.pixelColor(4, 4), Qt::red));
  runPostedEvents();
  // Events still waiting could post the notification again, so they are run before the count is
  // read a second time.
  EXPECT_EQ(log.count(QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION)), 1);

  // A new session starts with an empty memory: the core's picture comes back at once.
  PelorinAvatarManager::clearModel();
  EXPECT_TRUE(near(PelorinAvatarManager::sharedInstance()->avatarForUser(*peer).pixelColor(4, 4), Qt::red));
}

TEST_F(Avatars, theDiskCacheServesWhenTheCoreHasNothing) {
  const TestUser cached = addUser(QStringLiteral("Cas Cached"));
  const TestUser me = addUser(QStringLiteral("Dee Disk"));
  ASSERT_EQ(login(me), 1);
  auto avatars = PelorinAvatarManager::sharedInstance();
  auto peer = PelorinUserManager::sharedInstance()->userWithId(cached.id);
  ASSERT_TRUE(peer);
  // Placed in the cache by hand before the first request, as the answer is kept in memory from
  // then on.
  ASSERT_TRUE(solid(Qt::green).save(avatars->pathForUser(*peer), "JPEG", 100));
  EXPECT_TRUE(near(avatars->avatarForUser(*peer).pixelColor(4, 4), Qt::green));

  // Kept in memory: the file may go, the picture stays.
  QFile::remove(avatars->pathForUser(*peer));
  EXPECT_TRUE(near(avatars->avatarForUser(*peer).pixelColor(4, 4), Qt::green));

  // Forgets the picture in memory. With the file gone and nothing in the core, the generated one
  // is all that remains.
  avatars->clearAvatarForUser(*peer);
  EXPECT_EQ(avatars->avatarForUser(*peer).pixelColor(0, 0), kBackground);
}

TEST_F(Avatars, theOwnNewPictureShowsAtOnceAndReplacesTheCacheFile) {
  const TestUser me = addUser(QStringLiteral("Sal Self"));
  ASSERT_EQ(login(me), 1);
  auto avatars = PelorinAvatarManager::sharedInstance();
  auto self = PelorinUserManager::sharedInstance()->me();
  ASSERT_TRUE(self && self->id_() == me.id);
  const QString path = avatars->pathForUser(*self);
  // An old file stands in for the earlier picture, so that its removal can be seen.
  ASSERT_TRUE(solid(Qt::green).save(path, "JPEG", 100));

  avatars->setSelfAvatar(solid(Qt::blue));
  // Checked before the queue is flushed: the new picture has to show without waiting for the
  // queued work.
  EXPECT_TRUE(near(avatars->avatarForUser(*self).pixelColor(4, 4), Qt::blue));
  // The old file is looked for only after the queued work has run.
  flushQueue();
  EXPECT_FALSE(QFileInfo::exists(path));

  // The core then reports the own picture, which writes the new file.
  pollCore();
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }, 20s, "the own picture is written"));
  EXPECT_TRUE(near(QImage(path).pixelColor(4, 4), Qt::blue));
}

}  // namespace
}  // namespace extra_test
