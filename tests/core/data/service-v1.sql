-- The service database as the first version of the service created it (schema version 1), kept
-- to test that a database of that version is updated in place.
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
  user TEXT NOT NULL,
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
PRAGMA user_version = 1;
