-- The bookings' sums per owner, month, category, account and counterparty IBAN, kept by triggers
-- as buchung_summen is (019): what the dashboard and the year analysis of plain filters (years,
-- months, account, category, with or without transfers between own accounts) add up, read from
-- the groups of the chosen months instead of from every booking of them. The counterparty is
-- part of the key because a transfer is known by it; `einzahlung_mikro` sums the credits above
-- zero, as the deposits by IBAN do.
BEGIN;
CREATE TABLE buchung_gegen_summen (
    user_id           TEXT,
    monat             TEXT,
    kategorie         TEXT,
    konto             TEXT,
    gegen_iban        TEXT,
    anzahl            INTEGER NOT NULL DEFAULT 0,
    haben_mikro       INTEGER NOT NULL DEFAULT 0,
    soll_mikro        INTEGER NOT NULL DEFAULT 0,
    saldo_mikro       INTEGER NOT NULL DEFAULT 0,
    einzahlung_mikro  INTEGER NOT NULL DEFAULT 0,
    -- bookings with both amounts (those a month's balance counts) and with a credit above zero
    saldo_anzahl      INTEGER NOT NULL DEFAULT 0,
    einzahlung_anzahl INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_buchung_gegen_summen ON buchung_gegen_summen (user_id, monat, kategorie, konto, gegen_iban);

INSERT INTO buchung_gegen_summen
SELECT user_id, strftime('%Y-%m-01', datum), kategorie, konto, gegen_iban, COUNT(*),
       SUM(CAST(ROUND(IFNULL(haben, 0) * 1000000) AS INTEGER)),
       SUM(CAST(ROUND(IFNULL(soll, 0) * 1000000) AS INTEGER)),
       SUM(CASE WHEN haben IS NOT NULL AND soll IS NOT NULL THEN CAST(ROUND(haben * 1000000) AS INTEGER) - CAST(ROUND(soll * 1000000) AS INTEGER) ELSE 0 END),
       SUM(CASE WHEN haben > 0 THEN CAST(ROUND(haben * 1000000) AS INTEGER) ELSE 0 END),
       SUM(haben IS NOT NULL AND soll IS NOT NULL), SUM(IFNULL(haben, 0) > 0)
FROM buchungen GROUP BY 1, 2, 3, 4, 5;

CREATE TRIGGER buchung_gegen_summen_neu AFTER INSERT ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO buchung_gegen_summen (user_id, monat, kategorie, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_gegen_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum)
                      AND kategorie IS NEW.kategorie AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_gegen_summen SET anzahl = anzahl + 1,
        haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro + CASE WHEN NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL
            THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) - CAST(ROUND(NEW.soll * 1000000) AS INTEGER) ELSE 0 END,
        einzahlung_mikro = einzahlung_mikro + CASE WHEN NEW.haben > 0 THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) ELSE 0 END,
        saldo_anzahl = saldo_anzahl + (NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL), einzahlung_anzahl = einzahlung_anzahl + (IFNULL(NEW.haben, 0) > 0)
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie
          AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;

CREATE TRIGGER buchung_gegen_summen_geloescht AFTER DELETE ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_gegen_summen SET anzahl = anzahl - 1,
        haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro - CASE WHEN OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL
            THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) - CAST(ROUND(OLD.soll * 1000000) AS INTEGER) ELSE 0 END,
        einzahlung_mikro = einzahlung_mikro - CASE WHEN OLD.haben > 0 THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) ELSE 0 END,
        saldo_anzahl = saldo_anzahl - (OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL), einzahlung_anzahl = einzahlung_anzahl - (IFNULL(OLD.haben, 0) > 0)
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie
          AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_gegen_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum)
        AND kategorie IS OLD.kategorie AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
END;

CREATE TRIGGER buchung_gegen_summen_geaendert AFTER UPDATE OF datum, soll, haben, kategorie, konto, gegen_iban, user_id ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_gegen_summen SET anzahl = anzahl - 1,
        haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro - CASE WHEN OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL
            THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) - CAST(ROUND(OLD.soll * 1000000) AS INTEGER) ELSE 0 END,
        einzahlung_mikro = einzahlung_mikro - CASE WHEN OLD.haben > 0 THEN CAST(ROUND(OLD.haben * 1000000) AS INTEGER) ELSE 0 END,
        saldo_anzahl = saldo_anzahl - (OLD.haben IS NOT NULL AND OLD.soll IS NOT NULL), einzahlung_anzahl = einzahlung_anzahl - (IFNULL(OLD.haben, 0) > 0)
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie
          AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_gegen_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum)
        AND kategorie IS OLD.kategorie AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    INSERT INTO buchung_gegen_summen (user_id, monat, kategorie, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_gegen_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum)
                      AND kategorie IS NEW.kategorie AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_gegen_summen SET anzahl = anzahl + 1,
        haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER),
        saldo_mikro = saldo_mikro + CASE WHEN NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL
            THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) - CAST(ROUND(NEW.soll * 1000000) AS INTEGER) ELSE 0 END,
        einzahlung_mikro = einzahlung_mikro + CASE WHEN NEW.haben > 0 THEN CAST(ROUND(NEW.haben * 1000000) AS INTEGER) ELSE 0 END,
        saldo_anzahl = saldo_anzahl + (NEW.haben IS NOT NULL AND NEW.soll IS NOT NULL), einzahlung_anzahl = einzahlung_anzahl + (IFNULL(NEW.haben, 0) > 0)
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie
          AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;
COMMIT;
