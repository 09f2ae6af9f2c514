-- The contracts' stamp (vertrag_stand) moved once per inserted booking and once per inserted
-- reference: an upsert of the owner's row for every one of an import's rows, about a quarter of
-- the time SQLite needs to store them. While an import holds the pause row of the kept sums (only
-- inside its own transaction), these two triggers stay still; the import moves the stamp of each
-- owner it added bookings for once, when it adds them to the sums (services/booking_sums.h).
-- Every other insert moves it as before.
BEGIN;
DROP TRIGGER vertrag_stand_buchung_neu;
CREATE TRIGGER vertrag_stand_buchung_neu AFTER INSERT ON buchungen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO vertrag_stand (user_id, stand) VALUES (IFNULL(NEW.user_id, ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;
DROP TRIGGER vertrag_stand_referenz_neu;
CREATE TRIGGER vertrag_stand_referenz_neu AFTER INSERT ON buchung_referenzen
    WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause) BEGIN
    INSERT INTO vertrag_stand (user_id, stand)
        VALUES (IFNULL((SELECT user_id FROM buchungen WHERE id = NEW.buchung_id), ''), 1)
        ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1;
END;
COMMIT;
