-- The figures of an owner's whole ledger (count, balance, investment total, years, subcategories)
-- read from the bookings' sums per month, category, subcategory and account instead of from every
-- booking. Triggers keep the sums in the transaction of each write, so no import or edit path has
-- to remember them. Amounts are summed as whole millionths of a euro: integers add without drift,
-- and stored amounts may carry fractions of a cent, which a sum in cents would round away.
-- `monat` is the first of the booking's month as strftime() reads the date (null when it reads
-- none), the key the dashboard's month sums use.
BEGIN;
CREATE TABLE buchung_summen (
    user_id      TEXT,
    monat        TEXT,
    kategorie    TEXT,
    kategorie2   TEXT,
    konto        TEXT,
    anzahl       INTEGER NOT NULL DEFAULT 0,
    haben_mikro  INTEGER NOT NULL DEFAULT 0,  -- sum of IFNULL(haben, 0)
    soll_mikro   INTEGER NOT NULL DEFAULT 0,  -- sum of IFNULL(soll, 0)
    saldo_mikro  INTEGER NOT NULL DEFAULT 0   -- sum of haben - soll where both are given
);
-- A bulk insert (an import) pauses the triggers inside its transaction by a row here and adds its
-- new bookings to the sums group by group before it commits (services/booking_sums.h); the row
-- never outlives that transaction.
CREATE TABLE buchung_summen_pause (nach_id INTEGER NOT NULL);

-- Keys compare with IS (null is a key of its own), which this index serves.
CREATE INDEX ix_buchung_summen ON buchung_summen (user_id, monat, kategorie, kategorie2, konto);

INSERT INTO buchung_summen
SELECT user_id, strftime('%Y-%m-01', datum), kategorie, kategorie2, konto, COUNT(*),
       SUM(CAST(ROUND(IFNULL(haben, 0) * 1000000) AS INTEGER)),
       SUM(CAST(ROUND(IFNULL(soll, 0) * 1000000) AS INTEGER)),
       SUM(CASE WHEN haben IS NOT NULL AND soll IS NOT NULL THEN CAST(ROUND(haben * 1000000) AS INTEGER) - CAST(ROUND(soll * 1000000) AS INTEGER) ELSE 0 END)
FROM buchungen GROUP BY 1, 2, 3, 4, 5;

CREATE TRIGGER buchung_summen_neu AFTER INSERT ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO buchung_summen (user_id, monat, kategorie, kategorie2, konto)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.kategorie2, NEW.konto
    WHERE NOT EXISTS (SELECT 1 FROM buchung_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum)
                      AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto);
    UPDATE buchung_summen SET anzahl = anzahl + 1,
        haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro + CASE WHEN NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL
            THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) - CAST(ROUND(NEW.soll * 1000000) AS INTEGER) ELSE 0 END
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie
          AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto;
END;

CREATE TRIGGER buchung_summen_geloescht AFTER DELETE ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_summen SET anzahl = anzahl - 1,
        haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro - CASE WHEN OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL
            THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) - CAST(ROUND(OLD.soll * 1000000) AS INTEGER) ELSE 0 END
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie
          AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto;
    DELETE FROM buchung_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum)
        AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto;
END;

-- An update takes the old row out of its group and puts the new one into its own (often the same).
CREATE TRIGGER buchung_summen_geaendert AFTER UPDATE OF datum, soll, haben, kategorie, kategorie2, konto, user_id ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_summen SET anzahl = anzahl - 1,
        haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro - CASE WHEN OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL
            THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) - CAST(ROUND(OLD.soll * 1000000) AS INTEGER) ELSE 0 END
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie
          AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto;
    DELETE FROM buchung_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum)
        AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto;
    INSERT INTO buchung_summen (user_id, monat, kategorie, kategorie2, konto)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.kategorie2, NEW.konto
    WHERE NOT EXISTS (SELECT 1 FROM buchung_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum)
                      AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto);
    UPDATE buchung_summen SET anzahl = anzahl + 1,
        haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro + CASE WHEN NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL
            THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) - CAST(ROUND(NEW.soll * 1000000) AS INTEGER) ELSE 0 END
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie
          AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto;
END;
COMMIT;
