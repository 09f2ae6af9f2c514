-- What a user decided about a proposed rule: a suggestion is made from the bookings a user gave
-- the same category by hand, and one dismissed (or taken) is not proposed again. It is keyed by
-- the counterparty (kind and value) and the category, per data owner.
-- Categories are listed from the bookings that name them, by owner.
BEGIN;
CREATE TABLE regelvorschlag_entscheidung (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id       TEXT NOT NULL,
    merkmal_art   TEXT NOT NULL,
    merkmal       TEXT NOT NULL,
    kategorie     TEXT NOT NULL,
    entscheidung  TEXT NOT NULL,
    erzeugt_am    TIMESTAMP DEFAULT (datetime('now', 'localtime')),
    UNIQUE (user_id, merkmal_art, merkmal, kategorie)
);
CREATE INDEX ix_buchungen_owner_kategorie ON buchungen (user_id, kategorie);
COMMIT;
