-- Which lines of the income tax return a data owner's bookings belong to. Items are named by
-- their key (the program's list of tax items), categories and subcategories by name like
-- everywhere else. A category row with an empty subcategory covers the whole category; a row of
-- a subcategory wins over it. An empty item means "no item": a subcategory taken out of its
-- category's item, or a booking taken out by hand.
BEGIN;

CREATE TABLE steuer_zuordnung (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id         TEXT NOT NULL,
    kategorie       TEXT NOT NULL,
    unterkategorie  TEXT NOT NULL DEFAULT '',
    posten          TEXT NOT NULL,
    UNIQUE (user_id, kategorie, unterkategorie)
);

-- A booking put into an item (or taken out of one) by hand wins over its category's row; the
-- share is the part of its amount that counts (the labour part of an invoice, for instance).
CREATE TABLE steuer_buchung (
    buchung_id  INTEGER PRIMARY KEY REFERENCES buchungen (id) ON DELETE CASCADE,
    user_id     TEXT NOT NULL,
    posten      TEXT NOT NULL,
    anteil      REAL NOT NULL DEFAULT 100 CHECK (anteil >= 0 AND anteil <= 100)
);
CREATE INDEX ix_steuer_buchung_owner ON steuer_buchung (user_id);

-- Per data owner: above which amount a booking of an item should have a receipt.
CREATE TABLE steuer_einstellungen (
    user_id         TEXT PRIMARY KEY,
    beleg_schwelle  REAL NOT NULL DEFAULT 50 CHECK (beleg_schwelle >= 0)
);

COMMIT;
