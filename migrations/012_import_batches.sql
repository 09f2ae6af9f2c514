-- Each import is kept as a batch: who ran it, for which data owner, from which file, what it
-- counted, and the bookings it created or (an update) changed, so that it can be undone.
-- A booking edited by hand gets its time of edit, so that an undo can tell it from one the
-- import left as it was.
BEGIN;

CREATE TABLE import_batches (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    benutzer         TEXT NOT NULL DEFAULT '',  -- the user who ran it
    user_id          TEXT,                      -- the data owner, as buchungen.user_id
    zeitpunkt        TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    datei            TEXT NOT NULL DEFAULT '',
    format           TEXT NOT NULL DEFAULT '',
    groesse          INTEGER NOT NULL DEFAULT 0,
    sha256           TEXT NOT NULL DEFAULT '',
    importiert       INTEGER NOT NULL DEFAULT 0,
    duplikate        INTEGER NOT NULL DEFAULT 0,
    uebersprungen    INTEGER NOT NULL DEFAULT 0,
    fehler           INTEGER NOT NULL DEFAULT 0,
    art              TEXT NOT NULL CHECK (art IN ('upload', 'manual', 'wizard', 'wizard_update', 'reimport')),
    rueckgaengig     INTEGER NOT NULL DEFAULT 0,
    rueckgaengig_am  TEXT
);
CREATE INDEX ix_import_batches_owner ON import_batches (user_id, id);

-- A batch's bookings. For an update, `alte_werte` holds the fields it changed with their values
-- before (a JSON object); `bearbeitet_am` and `beleg_pfad` are the booking's time of hand edit
-- and its receipt when the batch wrote it (a re-imported booking may bring its receipt along).
CREATE TABLE import_batch_buchungen (
    batch_id       INTEGER NOT NULL REFERENCES import_batches (id) ON DELETE CASCADE,
    buchung_id     INTEGER NOT NULL,
    alte_werte     TEXT,
    bearbeitet_am  TEXT,
    beleg_pfad     TEXT,
    PRIMARY KEY (batch_id, buchung_id)
) WITHOUT ROWID;
CREATE INDEX ix_import_batch_buchungen_buchung ON import_batch_buchungen (buchung_id);

ALTER TABLE buchungen ADD COLUMN bearbeitet_am TEXT;

COMMIT;
