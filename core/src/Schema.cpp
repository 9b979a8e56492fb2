#include "Crypto.h"
#include "Database.h"

#include <vorn/status.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::detail {

namespace {

constexpr char const* schema_v1 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE features (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  meta_id TEXT NOT NULL UNIQUE,
  email TEXT UNIQUE COLLATE NOCASE,
  phone TEXT,
  fullname TEXT NOT NULL DEFAULT '',
  handle TEXT UNIQUE COLLATE NOCASE,
  password TEXT,
  confirmed INTEGER NOT NULL DEFAULT 1,
  ghost INTEGER NOT NULL DEFAULT 0,
  ghost_code TEXT UNIQUE,
  deleted INTEGER NOT NULL DEFAULT 0,
  plan INTEGER NOT NULL DEFAULT 0,
  custom_domain TEXT NOT NULL DEFAULT '',
  link_format TEXT NOT NULL DEFAULT '',
  link_quota INTEGER,
  send_to_self_quota INTEGER,
  transfer_limit INTEGER,
  ghost_download_limit INTEGER,
  facebook_posts INTEGER NOT NULL DEFAULT 0,
  twitter_posts INTEGER NOT NULL DEFAULT 0,
  avatar BLOB,
  invited_by INTEGER,
  invite_method INTEGER NOT NULL DEFAULT 0,
  signed_in_once INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL
);
CREATE INDEX users_phone ON users(phone);
CREATE INDEX users_invited_by ON users(invited_by);
CREATE TABLE contacts (
  user_id INTEGER NOT NULL,
  contact_id INTEGER NOT NULL,
  PRIMARY KEY (user_id, contact_id)
) WITHOUT ROWID;
CREATE TABLE favorites (
  user_id INTEGER NOT NULL,
  favorite_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (user_id, favorite_id)
) WITHOUT ROWID;
CREATE TABLE external_accounts (
  type TEXT NOT NULL,
  identifier TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  PRIMARY KEY (type, identifier)
) WITHOUT ROWID;
CREATE INDEX external_accounts_user ON external_accounts(user_id);
CREATE TABLE devices (
  user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  os TEXT NOT NULL DEFAULT '',
  last_seen REAL NOT NULL,
  PRIMARY KEY (user_id, device_id)
) WITHOUT ROWID;
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  owner TEXT NOT NULL,
  created REAL NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE web_tokens (
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  expires REAL NOT NULL
);
CREATE TABLE transfers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  meta_id TEXT NOT NULL UNIQUE,
  kind INTEGER NOT NULL,
  sender_id INTEGER NOT NULL,
  sender_device TEXT NOT NULL,
  sender_owner TEXT NOT NULL,
  recipient_id INTEGER NOT NULL DEFAULT 0,
  recipient_device TEXT NOT NULL DEFAULT '',
  accept_device TEXT NOT NULL DEFAULT '',
  receiver_owner TEXT NOT NULL DEFAULT '',
  files TEXT NOT NULL,
  total_size INTEGER NOT NULL,
  is_directory INTEGER NOT NULL,
  message TEXT NOT NULL,
  status INTEGER NOT NULL,
  resume_status INTEGER,
  status_info INTEGER,
  canceler TEXT NOT NULL DEFAULT '',
  mtime REAL NOT NULL,
  created REAL NOT NULL,
  buffer_ahead INTEGER NOT NULL DEFAULT 1,
  uploaded INTEGER NOT NULL DEFAULT 0,
  downloaded INTEGER NOT NULL DEFAULT 0,
  screenshot INTEGER NOT NULL DEFAULT 0,
  hash TEXT UNIQUE,
  click_count INTEGER NOT NULL DEFAULT 0,
  self_send INTEGER NOT NULL DEFAULT 0,
  download_dir TEXT NOT NULL DEFAULT '',
  cleaned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX transfers_cleanup ON transfers(cleaned, status);
CREATE INDEX transfers_sender ON transfers(sender_id, kind);
CREATE INDEX transfers_recipient ON transfers(recipient_id, kind);
CREATE INDEX transfers_status ON transfers(status);
CREATE TABLE transfer_entries (
  transfer_id INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  top INTEGER NOT NULL,
  path TEXT NOT NULL,
  is_dir INTEGER NOT NULL,
  size INTEGER NOT NULL,
  source TEXT NOT NULL,
  source_mtime INTEGER NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0,
  downloaded INTEGER NOT NULL DEFAULT 0,
  delivered INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (transfer_id, idx)
) WITHOUT ROWID;
CREATE TABLE events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  ref INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT '',
  created REAL NOT NULL
);
CREATE INDEX events_user ON events(user_id, seq);
CREATE TABLE address_book (
  user_id INTEGER NOT NULL,
  normalized TEXT NOT NULL,
  contact TEXT NOT NULL,
  PRIMARY KEY (user_id, normalized)
) WITHOUT ROWID;
CREATE INDEX address_book_normalized ON address_book(normalized);
CREATE TABLE invitations (
  id INTEGER PRIMARY KEY,
  inviter INTEGER NOT NULL,
  recipient TEXT NOT NULL,
  message TEXT NOT NULL,
  ghost_code TEXT NOT NULL,
  type TEXT NOT NULL,
  user_cancel INTEGER NOT NULL,
  created REAL NOT NULL
);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  "user" TEXT NOT NULL,
  message TEXT NOT NULL,
  created REAL NOT NULL
);
CREATE TABLE report_files (
  report_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  content BLOB NOT NULL
);
CREATE TABLE metrics (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  event TEXT NOT NULL,
  method TEXT NOT NULL,
  data TEXT NOT NULL,
  created REAL NOT NULL
);
CREATE TABLE fingerprints (
  fingerprint TEXT PRIMARY KEY,
  created REAL NOT NULL
);
)sql";

// Version 2: a ghost code per inviter (a code unlocks only what its inviter sent),
// and session ids kept only as digests.
constexpr char const* schema_v2 = R"sql(
CREATE TABLE ghost_codes (
  code TEXT PRIMARY KEY,
  ghost_id INTEGER NOT NULL,
  inviter_id INTEGER NOT NULL,
  created REAL NOT NULL
);
CREATE UNIQUE INDEX ghost_codes_pair ON ghost_codes(ghost_id, inviter_id);
INSERT INTO ghost_codes (code, ghost_id, inviter_id, created)
  SELECT ghost_code, id, invited_by, created FROM users
  WHERE ghost = 1 AND deleted = 0 AND ghost_code IS NOT NULL AND invited_by IS NOT NULL
  ON CONFLICT DO NOTHING;
UPDATE users SET ghost_code = NULL;
)sql";

// Version 3: the sweep's clean-up of old events finds them through an index instead of reading
// every event at each pass.
constexpr char const* schema_v3 = R"sql(
CREATE INDEX events_created ON events(created);
)sql";

// Version 4: states on other machines (the network service). A session held over the network is
// not ended when the state that signed it in goes: it ends by signing out. Such a state is alive
// while its lease lasts, which each request renews. A file's digest checks it end to end.
constexpr char const* schema_v4 = R"sql(
ALTER TABLE sessions ADD COLUMN remote INTEGER NOT NULL DEFAULT 0;
CREATE TABLE owner_leases (
  owner TEXT PRIMARY KEY,
  expires REAL NOT NULL
);
ALTER TABLE transfer_entries ADD COLUMN sha256 TEXT;
)sql";

// Version 5: failed sign-ins, counted by every service process on the database alike.
constexpr char const* schema_v5 = R"sql(
CREATE TABLE sign_in_failures (
  key_digest TEXT NOT NULL,
  at REAL NOT NULL
);
CREATE INDEX sign_in_failures_key ON sign_in_failures(key_digest, at);
CREATE INDEX sign_in_failures_at ON sign_in_failures(at);
)sql";

// Version 6: sign-in attempts under way are kept beside the failures (pending, with the attempt's
// id), so that attempts made at once count against the limit without counting as failures.
constexpr char const* schema_v6 = R"sql(
ALTER TABLE sign_in_failures ADD COLUMN pending INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sign_in_failures ADD COLUMN attempt TEXT;
CREATE INDEX sign_in_failures_attempt ON sign_in_failures(attempt);
)sql";

// Version 7: direct delivery between two devices. A device that takes direct transfers registers its
// listener's certificate fingerprint and addresses for its session; a transfer brokered between two
// such devices holds its one-time secret while a link may use it, and each entry how much of it came
// straight from the sender (the service never had those bytes, so it cannot take the file's digest).
constexpr char const* schema_v7 = R"sql(
CREATE TABLE direct_endpoints (
  session_id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  candidates TEXT NOT NULL,
  updated REAL NOT NULL
);
CREATE INDEX direct_endpoints_device ON direct_endpoints(user_id, device_id);
ALTER TABLE transfers ADD COLUMN direct_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE transfers ADD COLUMN direct_round INTEGER NOT NULL DEFAULT 0;
ALTER TABLE transfers ADD COLUMN direct_ready INTEGER NOT NULL DEFAULT 0;
ALTER TABLE transfers ADD COLUMN direct_since REAL NOT NULL DEFAULT 0;
ALTER TABLE transfers ADD COLUMN direct_secret TEXT;
ALTER TABLE transfer_entries ADD COLUMN direct INTEGER NOT NULL DEFAULT 0;
)sql";

void hash_session_ids(Connection& connection) {
  std::vector<std::string> ids;
  {
    Statement query(connection, "SELECT id FROM sessions");
    while (query.step()) ids.push_back(query.text(0));
  }
  for (std::string const& id : ids)
    Statement(connection, "UPDATE sessions SET id = ? WHERE id = ?").with(sha256_hex(id), id).run();
}

}  // namespace

void migrate(Connection& connection) {
  int version = connection.schema_version();
  if (version > schema_version)
    throw Failure(vorn::status::update_needed, "the service database is newer than this library");
  if (version == schema_version) return;
  WriteTransaction transaction(connection);
  // Another process may have created the schema while this one waited.
  version = connection.schema_version();
  if (version > schema_version)
    throw Failure(vorn::status::update_needed, "the service database is newer than this library");
  if (version == 0) connection.exec_schema(schema_v1);
  if (version < 2) {
    connection.exec_schema(schema_v2);
    hash_session_ids(connection);
  }
  if (version < 3) connection.exec_schema(schema_v3);
  if (version < 4) connection.exec_schema(schema_v4);
  if (version < 5) connection.exec_schema(schema_v5);
  if (version < 6) connection.exec_schema(schema_v6);
  if (version < 7) connection.exec_schema(schema_v7);
  connection.set_schema_version(schema_version);
  transaction.commit();
}

}  // namespace vorn::detail
