-- Complete schema of a new ledger. All or nothing: a failure leaves no half-made schema.
BEGIN;

CREATE TABLE buchungen (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    datum          DATE NOT NULL,
    art            TEXT,
    beschreibung   TEXT,
    soll           REAL DEFAULT 0,
    haben          REAL DEFAULT 0,
    -- The signed amount is derived, never written, so it can never drift from its parts.
    betrag         REAL GENERATED ALWAYS AS (IFNULL(haben, 0) - IFNULL(soll, 0)) VIRTUAL,
    kategorie      TEXT,
    kategorie2     TEXT,
    konto          TEXT,
    gegen_iban     TEXT,
    kommentar      TEXT,
    beleg_pfad     TEXT,
    geschaeftlich  INTEGER DEFAULT 0,
    manually_edit  INTEGER DEFAULT 0,
    import_hash    TEXT,
    erzeugt_am     TIMESTAMP DEFAULT (datetime('now', 'localtime')),
    user_id        TEXT
);

-- Lists, charts and summaries: owner, then a date range, newest first.
CREATE INDEX ix_buchungen_owner_datum ON buchungen (user_id, datum, id);

-- Duplicate key of imported transactions, per owner. Bookings without a hash (null: entered by
-- hand or re-imported from an export; empty: the parser produced none) never collide. The
-- import's lookup "user_id IS %s AND import_hash = %s AND import_hash <> ''" uses this index.
CREATE UNIQUE INDEX ux_buchungen_owner_hash ON buchungen (user_id, import_hash)
    WHERE import_hash IS NOT NULL AND import_hash <> '';

CREATE TABLE konten (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    name          TEXT NOT NULL,
    beschreibung  TEXT DEFAULT '',
    iban          TEXT DEFAULT '',
    user_id       TEXT
);
CREATE INDEX ix_konten_owner ON konten (user_id, name);

CREATE TABLE category (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    name     TEXT NOT NULL,
    icon     TEXT,
    user_id  TEXT NOT NULL DEFAULT '',
    UNIQUE (name, user_id)
);
CREATE INDEX ix_category_owner ON category (user_id, name);

CREATE TABLE subcategory (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    kategorie  TEXT NOT NULL,
    name       TEXT NOT NULL,
    icon       TEXT,
    user_id    TEXT NOT NULL DEFAULT '',
    UNIQUE (kategorie, name, user_id)
);
CREATE INDEX ix_subcategory_owner ON subcategory (user_id, kategorie, name);

CREATE TABLE keyword_category (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    schluesselwort  TEXT NOT NULL,
    kategorie       TEXT NOT NULL,
    unterkategorie  TEXT,
    user_id         TEXT NOT NULL DEFAULT '',
    UNIQUE (schluesselwort, user_id)
);
CREATE INDEX ix_keyword_category_owner ON keyword_category (user_id, id);

CREATE TABLE keyword_subcategory (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    schluesselwort  TEXT NOT NULL,
    kategorie       TEXT NOT NULL,
    unterkategorie  TEXT NOT NULL,
    UNIQUE (schluesselwort, kategorie)
);

CREATE TABLE kategorie_budget (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    kategorie       TEXT NOT NULL,
    unterkategorie  TEXT NOT NULL DEFAULT '',
    monat           INTEGER NOT NULL DEFAULT 0,
    budget          REAL NOT NULL,
    user_id         TEXT,
    UNIQUE (user_id, kategorie, unterkategorie, monat)
);

CREATE TABLE users (
    id               TEXT PRIMARY KEY,
    email            TEXT,
    display_name     TEXT,
    password_hash    TEXT,
    is_admin         INTEGER DEFAULT 0,
    sharing_enabled  INTEGER DEFAULT 1,
    last_login       TIMESTAMP,
    onboarding_done  INTEGER DEFAULT 0
);

CREATE TABLE data_shares (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    owner_id    TEXT NOT NULL REFERENCES users (id),
    grantee_id  TEXT NOT NULL REFERENCES users (id),
    can_write   INTEGER NOT NULL DEFAULT 0,
    created_at  TIMESTAMP NOT NULL DEFAULT (datetime('now', 'localtime')),
    UNIQUE (owner_id, grantee_id)
);
CREATE INDEX ix_data_shares_grantee ON data_shares (grantee_id);

CREATE TABLE app_settings (
    setting_key    TEXT PRIMARY KEY,
    setting_value  TEXT
);

COMMIT;
