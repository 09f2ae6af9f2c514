-- Two more tables of the bookings' sums, kept by triggers as buchung_summen (019) and
-- buchung_gegen_summen (020) are, for the pages whose figures neither of those holds:
-- buchung_paar_summen per owner, month, category, subcategory, account and counterparty IBAN (the
-- budget overview and the subcategory chart: both group by the subcategory and leave out transfers
-- between own accounts, which are known by the counterparty); buchung_tag_summen per owner, day
-- (`tag`, the date as strftime('%Y-%m-%d') reads it, null when it reads none), account and
-- counterparty IBAN (the calendar of a month and the heat map of a year).
BEGIN;
CREATE TABLE buchung_paar_summen (
    user_id     TEXT,
    monat       TEXT,
    kategorie   TEXT,
    kategorie2  TEXT,
    konto       TEXT,
    gegen_iban  TEXT,
    anzahl      INTEGER NOT NULL DEFAULT 0,
    haben_mikro INTEGER NOT NULL DEFAULT 0,
    soll_mikro  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_buchung_paar_summen ON buchung_paar_summen (user_id, monat, kategorie, kategorie2, konto, gegen_iban);

INSERT INTO buchung_paar_summen
SELECT user_id, strftime('%Y-%m-01', datum), kategorie, kategorie2, konto, gegen_iban, COUNT(*),
       SUM(CAST(ROUND(IFNULL(haben, 0) * 1000000) AS INTEGER)),
       SUM(CAST(ROUND(IFNULL(soll, 0) * 1000000) AS INTEGER))
FROM buchungen GROUP BY 1, 2, 3, 4, 5, 6;

CREATE TRIGGER buchung_paar_summen_neu AFTER INSERT ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO buchung_paar_summen (user_id, monat, kategorie, kategorie2, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.kategorie2, NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_paar_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_paar_summen SET anzahl = anzahl + 1, haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;

CREATE TRIGGER buchung_paar_summen_geloescht AFTER DELETE ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_paar_summen SET anzahl = anzahl - 1, haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_paar_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
END;

CREATE TRIGGER buchung_paar_summen_geaendert AFTER UPDATE OF datum, soll, haben, kategorie, kategorie2, konto, gegen_iban, user_id ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_paar_summen SET anzahl = anzahl - 1, haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_paar_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND monat IS strftime('%Y-%m-01', OLD.datum) AND kategorie IS OLD.kategorie AND kategorie2 IS OLD.kategorie2 AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    INSERT INTO buchung_paar_summen (user_id, monat, kategorie, kategorie2, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-01', NEW.datum), NEW.kategorie, NEW.kategorie2, NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_paar_summen WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_paar_summen SET anzahl = anzahl + 1, haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS NEW.user_id AND monat IS strftime('%Y-%m-01', NEW.datum) AND kategorie IS NEW.kategorie AND kategorie2 IS NEW.kategorie2 AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;

CREATE TABLE buchung_tag_summen (
    user_id     TEXT,
    tag         TEXT,
    konto       TEXT,
    gegen_iban  TEXT,
    anzahl      INTEGER NOT NULL DEFAULT 0,
    haben_mikro INTEGER NOT NULL DEFAULT 0,
    soll_mikro  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_buchung_tag_summen ON buchung_tag_summen (user_id, tag, konto, gegen_iban);

INSERT INTO buchung_tag_summen
SELECT user_id, strftime('%Y-%m-%d', datum), konto, gegen_iban, COUNT(*),
       SUM(CAST(ROUND(IFNULL(haben, 0) * 1000000) AS INTEGER)),
       SUM(CAST(ROUND(IFNULL(soll, 0) * 1000000) AS INTEGER))
FROM buchungen GROUP BY 1, 2, 3, 4;

CREATE TRIGGER buchung_tag_summen_neu AFTER INSERT ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO buchung_tag_summen (user_id, tag, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-%d', NEW.datum), NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_tag_summen WHERE user_id IS NEW.user_id AND tag IS strftime('%Y-%m-%d', NEW.datum) AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_tag_summen SET anzahl = anzahl + 1, haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS NEW.user_id AND tag IS strftime('%Y-%m-%d', NEW.datum) AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;

CREATE TRIGGER buchung_tag_summen_geloescht AFTER DELETE ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_tag_summen SET anzahl = anzahl - 1, haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS OLD.user_id AND tag IS strftime('%Y-%m-%d', OLD.datum) AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_tag_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND tag IS strftime('%Y-%m-%d', OLD.datum) AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
END;

CREATE TRIGGER buchung_tag_summen_geaendert AFTER UPDATE OF datum, soll, haben, konto, gegen_iban, user_id ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    UPDATE buchung_tag_summen SET anzahl = anzahl - 1, haben_mikro = haben_mikro - CAST(ROUND(IFNULL(OLD.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro - CAST(ROUND(IFNULL(OLD.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS OLD.user_id AND tag IS strftime('%Y-%m-%d', OLD.datum) AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    DELETE FROM buchung_tag_summen WHERE anzahl = 0 AND user_id IS OLD.user_id AND tag IS strftime('%Y-%m-%d', OLD.datum) AND konto IS OLD.konto AND gegen_iban IS OLD.gegen_iban;
    INSERT INTO buchung_tag_summen (user_id, tag, konto, gegen_iban)
    SELECT NEW.user_id, strftime('%Y-%m-%d', NEW.datum), NEW.konto, NEW.gegen_iban
    WHERE NOT EXISTS (SELECT 1 FROM buchung_tag_summen WHERE user_id IS NEW.user_id AND tag IS strftime('%Y-%m-%d', NEW.datum) AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban);
    UPDATE buchung_tag_summen SET anzahl = anzahl + 1, haben_mikro = haben_mikro + CAST(ROUND(IFNULL(NEW.haben, 0) * 1000000) AS INTEGER),
        soll_mikro = soll_mikro + CAST(ROUND(IFNULL(NEW.soll, 0) * 1000000) AS INTEGER)
    WHERE user_id IS NEW.user_id AND tag IS strftime('%Y-%m-%d', NEW.datum) AND konto IS NEW.konto AND gegen_iban IS NEW.gegen_iban;
END;
COMMIT;
