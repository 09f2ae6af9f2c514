-- The owner/date index also carries the columns that lists, charts and summaries add up or
-- filter on, so a month or a year is read from the index alone instead of one table lookup per
-- booking. The leading (user_id, datum, id) keeps the newest-first order of the booking list.
BEGIN;

DROP INDEX IF EXISTS ix_buchungen_owner_datum;
CREATE INDEX ix_buchungen_owner_datum ON buchungen (user_id, datum, id, kategorie, kategorie2, konto, soll, haben, gegen_iban);

COMMIT;
