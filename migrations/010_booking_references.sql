-- The SEPA references a bank gives with an imported booking: end-to-end reference, mandate
-- reference and creditor id. One row per booking that has any; it goes with its booking.
BEGIN;
CREATE TABLE buchung_referenzen (
    buchung_id       INTEGER PRIMARY KEY REFERENCES buchungen (id) ON DELETE CASCADE,
    end_to_end_id    TEXT NOT NULL DEFAULT '',
    mandatsreferenz  TEXT NOT NULL DEFAULT '',
    glaeubiger_id    TEXT NOT NULL DEFAULT ''
);
COMMIT;
