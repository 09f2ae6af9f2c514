-- Contracts are found anew from the bookings; what the user decided about one (a name of their
-- own, ended, hidden, merged into another) is kept under the group's identity, so it survives
-- every import. vertrag_stand moves on with every change that can alter what is found, so the
-- found contracts can be kept until then.
BEGIN;
CREATE TABLE vertrag_entscheidungen (
    user_id              TEXT NOT NULL,
    schluessel           TEXT NOT NULL,
    name                 TEXT,
    beendet              INTEGER NOT NULL DEFAULT 0,
    bestaetigt           INTEGER NOT NULL DEFAULT 0,
    ausgeblendet         INTEGER NOT NULL DEFAULT 0,
    zusammengefuehrt_in  TEXT,
    geaendert_am         TIMESTAMP DEFAULT (datetime('now', 'localtime')),
    PRIMARY KEY (user_id, schluessel)
);

CREATE TABLE vertrag_stand (
    user_id  TEXT PRIMARY KEY,
    stand    INTEGER NOT NULL DEFAULT 0
);

CREATE TRIGGER vertrag_stand_buchung_neu AFTER INSERT ON buchungen BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (IFNULL(NEW.user_id, ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

-- Comments, receipts and the business flag do not change what is found.
CREATE TRIGGER vertrag_stand_buchung_geaendert
AFTER UPDATE OF datum, beschreibung, soll, haben, kategorie, konto, gegen_iban, user_id ON buchungen BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (IFNULL(NEW.user_id, ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
    INSERT INTO vertrag_stand (user_id, stand) VALUES (IFNULL(OLD.user_id, ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

CREATE TRIGGER vertrag_stand_buchung_geloescht AFTER DELETE ON buchungen BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (IFNULL(OLD.user_id, ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

CREATE TRIGGER vertrag_stand_referenz_neu AFTER INSERT ON buchung_referenzen BEGIN
    INSERT INTO vertrag_stand (user_id, stand)
        VALUES (IFNULL((SELECT user_id FROM buchungen WHERE id = NEW.buchung_id), ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

CREATE TRIGGER vertrag_stand_referenz_geaendert AFTER UPDATE ON buchung_referenzen BEGIN
    INSERT INTO vertrag_stand (user_id, stand)
        VALUES (IFNULL((SELECT user_id FROM buchungen WHERE id = NEW.buchung_id), ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

CREATE TRIGGER vertrag_stand_entscheidung_neu AFTER INSERT ON vertrag_entscheidungen BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (NEW.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;

CREATE TRIGGER vertrag_stand_entscheidung_geaendert AFTER UPDATE ON vertrag_entscheidungen BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (NEW.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;
COMMIT;
